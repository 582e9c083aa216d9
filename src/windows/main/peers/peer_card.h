// The peer card: how one peer of a peer tab is drawn (grid, tile or list layout), the parts
// other views reuse (the online dot, the tag dots, the first 25 of a list), the window-wide
// state of the peer panel, and connectInPeerTab, the connect routine of every card.
//
// Cards are never widgets: a peers view paints each card with PeerCardPainter from the
// peer record and the window's models, so a tab of 1000 peers costs one view.
#pragma once

#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/window/connect.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QProperty>
#include <QRect>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QPainter;
class QWidget;

namespace kv {

class WindowContext;
struct ThemeData;

// The card layouts, in their stored order ("peer-card-ui-type" 0, 1, 2).
enum class PeerUiType { grid, tile, list };

// The sort keys, in menu order.
const QStringList &peerSortTypes();

// The peer panel's values, one set per window (in its registry): the search text, the sort
// key, the card layout and the address-book tags-panel flag, and what every card reads of
// the core once per window.
class PeerPanelState : public QObject {
    Q_OBJECT

public:
    explicit PeerPanelState(WindowContext &context);

    QProperty<QString> searchText;
    QProperty<PeerUiType> cardUiType{PeerUiType::grid};
    QProperty<bool> hideAbTagsPanel{false};
    // The sort key, read from "peer-sorting" at its first use.
    QProperty<QString> &sort();

    // The built-in option "hide-username-on-card", read once.
    bool hideUsernameOnCard();
    // A translated text, asked of the core once per window.
    const QString &text(const QString &key);

private:
    WindowContext &m_context;
    QProperty<QString> m_sort;
    bool m_sortRead = false;
    std::optional<bool> m_hideUsername;
    QHash<QString, QString> m_texts;
};

PeerPanelState &peerPanelState(WindowContext &context);

// The first 25 of a list, or the list when it is shorter.
template <typename T> QList<T> frontN(const QList<T> &list)
{
    return list.size() > 25 ? list.mid(0, 25) : list;
}

// The online dot's colour.
QColor onlineDotColor(bool online);
// The peer's half-transparent colour: the same peer always gets the same.
QColor peerColor(const Peer &peer);
// The alias, or the ID in display form without one.
QString peerAliasLine(const Peer &peer);
// "user@host" ("@" only when both are there); the host alone when user names are hidden.
QString peerUserHostLine(const Peer &peer, bool hideUsername);
// "Tags: a, b, c" with every tag, or "" for a peer without tags.
QString peerTagsTooltip(const QString &translatedTags, const Peer &peer);

// The tag dots: the first tag leftmost as a full circle, each later one a crescent cut by
// its left neighbour with a 1-unit gap, spaced radius + 1 apart and ending at topRight.
// Answers how many dots were painted.
int paintTagDots(QPainter &painter, QPointF topRight, qreal radius, const QList<QColor> &colors);
// The colours of a peer's first 25 tags in the current address book.
QList<QColor> peerTagColors(WindowContext &context, const Peer &peer);

// Where each part of a card goes within the card's rectangle.
struct PeerCardGeometry {
    QRect card;
    QRect colorBlock;   // the peer-coloured part
    QRect infoBlock;    // the part in the background colour
    QRect icon;         // the platform icon
    QPointF dotCenter;  // the online dot (radius 3)
    QRect alias;        // the alias line
    QRect subtitle;     // user@host
    QRect note;
    QRect action;       // the menu button (a circle) or the check box
    QPointF keyIcon;    // top left of the key icon
    int keySize = 12;
    QPointF tagsTopRight;
    qreal tagRadius = 4;
    int cornerRadius = 16; // of the hover border
};
PeerCardGeometry peerCardGeometry(PeerUiType type, const QRect &card);
// A card's size in a layout (the list card takes the view's width).
QSize peerCardSize(PeerUiType type, int listWidth);

// What a card shows beyond the peer record.
struct PeerCardLook {
    PeerTabIndex tab = PeerTabIndex::recent;
    PeerUiType type = PeerUiType::grid;
    bool hideUsername = false;
    bool showNote = false;
    bool showKey = false;
    bool multiSelection = false;
    bool selected = false;
    bool shiftFrame = false; // the check box of the peer clicked last while Shift is held
    bool hovered = false;
    bool actionHovered = false;
    QList<QColor> tagColors;
};

// Paints cards; keeps the platform icons it drew.
class PeerCardPainter {
public:
    void paint(QPainter &painter, const QRect &card, const Peer &peer, const PeerCardLook &look,
               const ThemeData &theme);

private:
    struct IconKey {
        QString asset;
        int size = 0;
        qreal ratio = 1;
        friend bool operator==(const IconKey &a, const IconKey &b)
        {
            return a.size == b.size && a.ratio == b.ratio && a.asset == b.asset;
        }
        friend size_t qHash(const IconKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.asset, key.size, key.ratio);
        }
    };
    // A picture drawn once and copied onto every card, kept with what it was drawn for.
    struct Stamp {
        QSize size;
        qreal ratio = 0;
        std::pair<QRgb, QRgb> colors;
        QPixmap pixmap;
    };
    const QPixmap &platformIcon(const QString &platform, int size, qreal ratio);
    const QPixmap &moreButton(QSize size, bool hovered, const ThemeData &theme, qreal ratio);
    QHash<IconKey, QPixmap> m_icons;
    Stamp m_more[2]; // the menu button, and the same under the pointer
};

// Connects to a card's peer: in the address-book tab with the alias stored when the core
// has none, and a shared book's password (the peer's or the book's default).
QCoro::Task<> connectInPeerTab(WindowContext &context, QWidget *requester, Peer peer,
                               PeerTabIndex tab, bool isFileTransfer = false,
                               bool isViewCamera = false, bool isTcpTunneling = false,
                               bool isTerminal = false);
// The password and shared flag a card connects with (the rules of connectInPeerTab).
ConnectOptions peerConnectOptions(WindowContext &context, const Peer &peer, PeerTabIndex tab);

} // namespace kv
