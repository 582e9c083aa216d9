// The peers view of one peer tab: the tab's list filtered, sorted and searched in one
// pass (capped at 1000), painted as cards in a grid, tiles or a list, with the online state
// of the cards on screen kept fresh by a query loop that runs while the view is shown.
#pragma once

#include "models/accounts/kvos.h"
#include "models/peers/peer_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/window/formatter.h"
#include "views/menus/menu_entries.h"
#include "windows/main/peers/peer_card.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <limits>

namespace kv {

class GroupModel;
class WindowContext;

using PeerFilter = std::function<bool(const Peer &)>;

// At most this many cards a tab.
inline constexpr int kMaxPeerCards = 1000;

// The list to show: the peers that pass the filter, sorted by the key (unless keepOrder:
// the recent tab keeps the core's order), then those the trimmed, lower-cased search text
// matches. An unknown sort key sorts as "Remote ID". The sort is stable.
QList<Peer> matchPeers(const QString &searchText, const QString &sortKey, const QList<Peer> &peers,
                       PeerTabIndex tab, const PeerFilter &filter = {}, bool keepOrder = false);

// matchPeers for a list that is matched again and again (a search per keystroke): the
// sorted order and the lower-cased texts are kept until the list or the key changes. The
// match stops at the first `limit` peers that pass (what the view can show).
class PeerMatcher {
public:
    QList<Peer> match(const QString &searchText, const QString &sortKey, const QList<Peer> &peers,
                      PeerTabIndex tab, const PeerFilter &filter = {}, bool keepOrder = false,
                      qsizetype limit = std::numeric_limits<qsizetype>::max());
    // The list changed: nothing kept holds.
    void invalidate() { m_valid = false; }

private:
    bool m_valid = false;
    const Peer *m_data = nullptr;
    qsizetype m_size = -1;
    qsizetype m_key = -1;
    bool m_keepOrder = false;
    QList<qsizetype> m_order;
    QList<PeerSearchTexts> m_texts;
};

// The address-book tag filter: no tag selected passes all; "Untagged" passes peers without
// tags; the other tags need all (intersection) or one of them.
bool hitTag(const QStringList &selectedTags, const QStringList &peerTags, bool intersection);
// The same for one peer after another: the selected tags are kept as a set, made again only
// when the selection changes, so that a peer costs what its own tags cost.
class TagHit {
public:
    bool operator()(const QStringList &selectedTags, const QStringList &peerTags,
                    bool intersection);

private:
    bool m_made = false;
    QStringList m_selected;
    QSet<QString> m_real; // the selected tags but "Untagged"
    bool m_untagged = false;
};

// The accessible-devices filter of a window's device groups: its search text and selection.
bool myGroupPeerFilter(WindowContext &context, const Peer &peer);
// The same for one peer after another: the names of the users and device groups are kept
// as sets, made again only when a list changes.
class MyGroupPeerFilter {
public:
    bool operator()(WindowContext &context, const Peer &peer);
    bool operator()(const GroupModel &groups, const Peer &peer);

private:
    QList<UserPayload> m_users;
    QList<DeviceGroupPayload> m_groups;
    QSet<QString> m_userNames, m_groupNames;
    bool m_made = false;
};

// The cards a view shows.
class PeerListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const QList<Peer> &peers() const { return m_peers; }
    const Peer &peerAt(int row) const { return m_peers.at(row); }
    // Replaces the list; when only online flags differ, repaints just the changed cards.
    void setPeers(QList<Peer> peers);
    // Takes the online flags of the peers by id; repaints the cards that changed.
    void setOnline(const QHash<QString, bool> &online);
    // With a label ("Tags" translated), a peer's tooltip lists its tags.
    void setTagsLabel(const QString &label) { m_tagsLabel = label; }

private:
    QList<Peer> m_peers;
    QString m_tagsLabel;
};

class PeerCardDelegate;

class PeersView : public QListView {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;
    using QueryOnlines = std::function<void(const QStringList &ids)>;
    // The kind's menu entries for a card ([] opens nothing).
    using MenuBuilder = std::function<QCoro::Task<MenuEntries>(Peer peer)>;

    static constexpr int kLoopMs = 300;
    static constexpr qint64 kSettleMs = 1000;
    static constexpr qint64 kPublicIntervalMs = 20000;
    static constexpr qint64 kPrivateIntervalMs = 6000;
    static constexpr int kLongPressMs = 500;

    // list: the tab's peers; reload: what asks the core for the list again (on first show,
    // tab selection and refresh), none for lists that others load.
    PeersView(WindowContext &context, PeerTabIndex tab, Peers &list, PeerFilter filter = {},
              std::function<void()> reload = {}, QWidget *parent = nullptr);
    ~PeersView() override;

    PeerTabIndex tab() const { return m_tab; }
    Peers &list() const { return *m_list; }
    PeerListModel &cards() { return m_model; }
    // The translated tip shown while the list is empty.
    QString emptyTip() const;

    // Asks the core for the list again (recent, favourite and discovered tabs).
    void reload();
    // Matches the list again on the next turn; a later request replaces an earlier one. The
    // peers may have been edited in place (a renamed peer, a synced user or host name): the
    // texts and order kept from the last match are taken anew.
    void requestMatch();
    // requestMatch keeping the texts and order of the last match: the peers are unchanged,
    // only what narrows them (the search text, the filter's inputs) may have changed.
    void requestMatchOfSamePeers();
    // Matches now.
    void matchNow();
    int matchGeneration() const { return m_generation; }

    // The online loop: clock and query are replaceable for tests.
    void setClock(Clock clock);
    void setQueryOnlines(QueryOnlines query) { m_queryOnlines = std::move(query); }
    void setUsingPublicServer(bool on);
    void setWindowActive(bool active);
    // One pass of the loop.
    void onlineTick();
    bool loopRunning() const { return m_loop.isActive(); }
    // The ids of the cards on screen.
    const QSet<QString> &visibleIds() const { return m_visible; }
    // Reads the cards on screen from the viewport now.
    void updateVisibleFromViewport();

    void setMenuBuilder(MenuBuilder builder) { m_menuBuilder = std::move(builder); }

    // The card (row) at a point of the viewport, -1 for none.
    int cardAt(const QPoint &viewportPos) const;
    // The card's rectangle in the viewport.
    QRect cardRect(int row) const;

signals:
    // After every match, with the number of cards.
    void matched(int count);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The keyboard: the list is one stop of the Tab chain; the arrows move among the cards,
    // Enter connects to the card's peer (Space too, or selects it in multi-selection mode),
    // the menu key or Shift+F10 opens the card's menu.
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class PeerCardDelegate;
    // The card the keyboard is on, made the first when there is none; -1 for no card.
    int keyboardRow();
    void applyLayout();
    void onListChanged();
    void query(bool load);
    void setVisibleIds(QSet<QString> ids);
    void scheduleVisibleUpdate();
    QCoro::Task<> askPublicServer();
    QCoro::Task<> showMenu(Peer peer, QPoint globalPos);
    QString sortKey();

    WindowContext &m_context;
    PeerTabIndex m_tab;
    QPointer<Peers> m_list;
    PeerFilter m_filter;
    std::function<void()> m_reload;
    PeerListModel m_model;
    PeerMatcher m_matcher;
    PeerCardDelegate *m_delegate;
    PeerPanelState &m_panel;
    QPropertyNotifier m_searchNotifier, m_sortNotifier, m_typeNotifier;
    int m_generation = 0;
    bool m_sourceEmpty = true;

    // The online loop.
    QTimer m_loop;
    QTimer m_visibleTimer;
    Clock m_clock;
    QueryOnlines m_queryOnlines;
    QSet<QString> m_visible;
    QSet<QString> m_lastQueried;
    qint64 m_lastChange = 0;
    qint64 m_lastQuery = 0;
    int m_queryCount = 0;
    bool m_windowActive = true;
    bool m_usingPublicServer = true;
    bool m_publicServerKnown = false;
    QPointer<QWidget> m_watchedWindow;

    // The pointer.
    int m_hoverRow = -1;
    bool m_hoverAction = false;
    int m_pressRow = -1;
    bool m_pressOnAction = false;
    QPoint m_pressPos;
    // A press held still for kLongPressMs selects like a click; its release then does not.
    QTimer m_longPress;
    bool m_longPressed = false;
    MenuBuilder m_menuBuilder;
};

// The views of the five tabs.
PeersView *recentPeersView(WindowContext &context, QWidget *parent = nullptr);
PeersView *favoritePeersView(WindowContext &context, QWidget *parent = nullptr);
PeersView *discoveredPeersView(WindowContext &context, QWidget *parent = nullptr);
PeersView *addressBookPeersView(WindowContext &context, QWidget *parent = nullptr);
PeersView *myGroupPeersView(WindowContext &context, QWidget *parent = nullptr);

} // namespace kv
