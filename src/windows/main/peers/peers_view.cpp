/*
 * Turns a list of peers into a scrollable view of cards and keeps their online states fresh while
 * the view is shown. A change of the list, the search text or the sort key queues one match, which
 * filters and orders the records and hands them to the item model; the delegate paints them with
 * the hover, selection and focus state it reads from the view. Layout, scrolling and resizing feed
 * the set of ids on screen, and a timer asks for the online states of that set. Mouse and keyboard
 * events end in a selection, a connection or the card's menu. The functions at the end pair each
 * kind of list with its filter and its load.
 */
#include "windows/main/peers/peers_view.h"

#include "views/controls/focus_ring.h"
#include "views/controls/tooltip_delay.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/formatter.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/menus/popup_menu.h"

#include <QDateTime>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <numeric>

namespace kv {

// ---------------------------------------------------------------------------------------
// Matching

QList<Peer> matchPeers(const QString &searchText, const QString &sortKey, const QList<Peer> &peers,
                       PeerTabIndex tab, const PeerFilter &filter, bool keepOrder)
{
    // A matcher made for one call keeps nothing, so each call pays for the search texts and the
    // sort; the view holds its own matcher to save that.
    PeerMatcher matcher;
    return matcher.match(searchText, sortKey, peers, tab, filter, keepOrder);
}

// Works in two stages: the search texts and the sorted index order are kept between calls, and
// each call then runs only the filter and the search over that order. A new keystroke therefore
// costs no sort.
QList<Peer> PeerMatcher::match(const QString &searchText, const QString &sortKey,
                               const QList<Peer> &peers, PeerTabIndex tab, const PeerFilter &filter,
                               bool keepOrder, qsizetype limit)
{
    // A sort key that is not in the list gives -1 from indexOf and is raised to 0, so it sorts
    // like the first key.
    const qsizetype key = std::max<qsizetype>(0, peerSortTypes().indexOf(sortKey));
    constexpr qsizetype statusKey = 3;
    // The list is recognised by its address and size alone. Records rewritten in the same storage
    // look unchanged here, so whoever replaces them has to call invalidate() first, or the old
    // texts and order are used with the new records.
    if (!m_valid || peers.constData() != m_data || peers.size() != m_size || key != m_key ||
        keepOrder != m_keepOrder) {
        m_valid = true;
        m_data = peers.constData();
        m_size = peers.size();
        m_key = key;
        m_keepOrder = keepOrder;
        m_texts.clear();
        m_texts.reserve(peers.size());
        for (const Peer &peer : peers)
            m_texts.append(PeerSearchTexts::of(peer));
        // The order holds indexes into peers, starting as 0, 1, 2 and so on. With keepOrder or the
        // status key it stays that way.
        m_order.resize(peers.size());
        std::iota(m_order.begin(), m_order.end(), 0);
        if (!keepOrder && key != statusKey) {
            // Sorting and then filtering keeps the order a stable sort of the filtered list
            // gives. QString compares by UTF-16 code units: digits, capitals, small letters.
            const auto sortKeyOf = [&](qsizetype i) -> const QString & {
                const Peer &peer = peers[i];
                if (key == 1)
                    return m_texts[i].hostname;
                if (key == 2)
                    return m_texts[i].username;
                // The first key, and an unknown one, sorts by what names the card: the alias, or
                // the id where there is no alias.
                return peer.alias.isEmpty() ? peer.id : peer.alias;
            };
            std::stable_sort(m_order.begin(), m_order.end(), [&](qsizetype a, qsizetype b) {
                return sortKeyOf(a) < sortKeyOf(b);
            });
        }
    }
    // A copy, because the partition below reorders it, while m_order must stay in list order for
    // the next call to start from.
    QList<qsizetype> order = m_order;
    // Online states change in place: the status order is taken anew each time.
    if (!keepOrder && key == statusKey) {
        // Online peers come first and each half keeps its list order: with the states off, on,
        // off, on the order becomes 1, 3, 0, 2.
        std::stable_partition(order.begin(), order.end(),
                              [&](qsizetype i) { return peers[i].online; });
    }
    // Trimmed and lower-cased once for the whole list, so "  Ab " searches for "ab" and a text of
    // blanks counts as empty.
    const QString search = searchText.trimmed().toLower();
    QList<Peer> result;
    result.reserve(std::min(limit, peers.size()));
    for (qsizetype i : std::as_const(order)) {
        // Tested before the peer is looked at, so a full result ends the walk and the peers left
        // out are the last ones in the order.
        if (result.size() >= limit)
            break;
        const Peer &peer = peers[i];
        // An empty std::function means no filter. It runs before the text search, so peers it
        // rejects cost no text comparison.
        if (filter && !filter(peer))
            continue;
        if (matchPeer(search, m_texts[i], tab))
            result.append(peer);
    }
    return result;
}

bool hitTag(const QStringList &selectedTags, const QStringList &peerTags, bool intersection)
{
    TagHit hit;
    return hit(selectedTags, peerTags, intersection);
}

// Splits the selection once into real tags and the untagged marker and reuses that for the peers
// that follow. An empty selection lets every peer through.
bool TagHit::operator()(const QStringList &selectedTags, const QStringList &peerTags,
                        bool intersection)
{
    if (selectedTags.isEmpty())
        return true;
    // The kept copy shares its storage with the caller's list, and an edit of either one detaches
    // it, so shared storage means unchanged content. An equal list held elsewhere only costs a
    // rebuild.
    if (!m_made || !m_selected.isSharedWith(selectedTags) ||
        m_selected.size() != selectedTags.size()) {
        m_made = true;
        m_selected = selectedTags;
        m_real = QSet<QString>(selectedTags.cbegin(), selectedTags.cend());
        // remove() reports whether the marker was in the set and takes it out, so the comparisons
        // below see real tags only.
        m_untagged = m_real.remove(kUntagged);
    }
    // With the marker selected a peer without tags passes, in intersection mode too. If the marker
    // is the only choice, a peer with tags fails; otherwise its tags are judged by the rest of the
    // selection.
    if (m_untagged) {
        if (peerTags.isEmpty())
            return true;
        if (m_real.isEmpty())
            return false;
    }
    if (intersection) {
        // Every selected tag among the peer's: as many of the peer's distinct tags are
        // selected ones as there are selected ones.
        if (peerTags.size() < m_real.size())
            return false;
        // A set, so a tag listed twice on a peer counts once: with a and b selected, a peer tagged
        // a, a holds 1 of 2 and fails, while one tagged a, b, c holds 2 and passes.
        QSet<QString> held;
        for (const QString &tag : peerTags) {
            if (m_real.contains(tag))
                held.insert(tag);
        }
        return held.size() == m_real.size();
    }
    return std::any_of(peerTags.cbegin(), peerTags.cend(),
                       [&](const QString &tag) { return m_real.contains(tag); });
}

bool myGroupPeerFilter(WindowContext &context, const Peer &peer)
{
    MyGroupPeerFilter filter;
    return filter(context, peer);
}

bool MyGroupPeerFilter::operator()(WindowContext &context, const Peer &peer)
{
    return (*this)(context.globalFfi().groupModel(), peer);
}

namespace {

// The names of a list of users or device groups as a set, made again when the list is
// another than the one kept.
template <typename Payload>
void followNames(QList<Payload> &kept, QSet<QString> &names, const QList<Payload> &list, bool made)
{
    // Keeping the list itself, not just its names, holds a share of its storage, so a later edit
    // of the source detaches and is noticed here. The test is cheap enough to run for each peer.
    if (made && kept.isSharedWith(list) && kept.size() == list.size())
        return;
    kept = list;
    names.clear();
    names.reserve(list.size());
    for (const Payload &item : list)
        names.insert(item.name);
}

} // namespace

// A peer has to pass both tests, the search over accessible names and the selected name; an empty
// text switches its test off.
bool MyGroupPeerFilter::operator()(const GroupModel &groups, const Peer &peer)
{
    // The sets of names follow the lists as soon as the lists come, not at the first search:
    // the first keystroke costs what any later one does.
    followNames(m_users, m_userNames, groups.users.value(), m_made);
    followNames(m_groups, m_groupNames, groups.deviceGroups.value(), m_made);
    m_made = true;
    const QString &search = groups.searchAccessibleItemNameText.value();
    if (!search.isEmpty()) {
        // The name must contain the search text and also be one of the listed users, so a login
        // name missing from the list does not match. The comparison is case-sensitive. The device
        // group is tested the same way, and either one is enough.
        const bool byUser = peer.loginName.contains(search) && m_userNames.contains(peer.loginName);
        const bool byGroup = peer.device_group_name.contains(search) &&
                             m_groupNames.contains(peer.device_group_name);
        if (!byUser && !byGroup)
            return false;
    }
    const QString &selected = groups.selectedAccessibleItemName.value();
    if (!selected.isEmpty()) {
        // The flag decides which field the selected name is held against, so a user and a device
        // group of the same name are not confused. The whole name must be equal.
        const QString &name =
            groups.isSelectedDeviceGroup.value() ? peer.device_group_name : peer.loginName;
        if (name != selected)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The cards' model

int PeerListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invalid root index has rows, as Qt expects of a list model.
    return parent.isValid() ? 0 : int(m_peers.size());
}

QVariant PeerListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_peers.size())
        return {};
    const Peer &peer = m_peers.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return peerAliasLine(peer);
    if (role == Qt::EditRole)
        return formatID(peer.id);
    // Without a label the role gives nothing. An empty tip is returned as an invalid QVariant,
    // which views take as no tooltip.
    if (role == Qt::ToolTipRole && !m_tagsLabel.isEmpty()) {
        const QString tip = peerTagsTooltip(m_tagsLabel, peer);
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    return {};
}

// Resets the model only when the ids or their order differ. A reset makes the view drop its
// current index and lay out again, so new records for the same cards are taken in place and the
// keyboard position survives.
void PeerListModel::setPeers(QList<Peer> peers)
{
    bool sameIds = peers.size() == m_peers.size();
    for (qsizetype i = 0; sameIds && i < peers.size(); ++i)
        sameIds = peers[i].id == m_peers[i].id;
    if (!sameIds) {
        beginResetModel();
        m_peers = std::move(peers);
        endResetModel();
        return;
    }
    // The same cards: take the new records, repaint the runs of cards that changed.
    qsizetype first = -1;
    // Runs one step past the end, where changed is false, so a run that reaches the last card is
    // still reported. Changes in rows 1, 2 and 4 of 5 give two signals, 1 to 2 and 4 to 4.
    for (qsizetype i = 0; i <= peers.size(); ++i) {
        const bool changed = i < peers.size() &&
                             (peers[i].online != m_peers[i].online ||
                              peers[i].alias != m_peers[i].alias ||
                              peers[i].hostname != m_peers[i].hostname ||
                              peers[i].username != m_peers[i].username ||
                              peers[i].platform != m_peers[i].platform ||
                              peers[i].tags != m_peers[i].tags || peers[i].note != m_peers[i].note ||
                              peers[i].password != m_peers[i].password);
        // Has to follow the comparison above, since the move empties the new record and overwrites
        // the old one.
        if (i < peers.size())
            m_peers[i] = std::move(peers[i]);
        if (changed && first < 0)
            first = i;
        if (!changed && first >= 0) {
            emit dataChanged(index(int(first)), index(int(i - 1)));
            first = -1;
        }
    }
}

// Changes the states without touching the rows. Cards whose id is not in the hash keep their
// state, and neighbouring changes are joined into one signal as in setPeers.
void PeerListModel::setOnline(const QHash<QString, bool> &online)
{
    qsizetype first = -1;
    for (qsizetype i = 0; i <= m_peers.size(); ++i) {
        bool changed = false;
        if (i < m_peers.size()) {
            const auto it = online.constFind(m_peers[i].id);
            if (it != online.cend() && *it != m_peers[i].online) {
                m_peers[i].online = *it;
                changed = true;
            }
        }
        if (changed && first < 0)
            first = i;
        if (!changed && first >= 0) {
            emit dataChanged(index(int(first)), index(int(i - 1)));
            first = -1;
        }
    }
}

// ---------------------------------------------------------------------------------------
// The cards' painter

class PeerCardDelegate : public QStyledItemDelegate {
public:
    // Paints the cards and answers their tooltips. It keeps no card state of its own: layout,
    // hover, tab and records are read from the view at each call, so the view must repaint a card
    // when one of these changes.
    PeerCardDelegate(WindowContext &context, PeersView &view)
        : QStyledItemDelegate(&view), m_context(context), m_view(view)
    {}

    PeerUiType type() const { return m_view.m_panel.cardUiType.value(); }
    int listWidth() const { return m_view.viewport()->width() - 12; }

    // The item is larger than its card; the gap to the next card is part of the item. Hit tests
    // must therefore go through cardRect, not the item rectangle.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const QSize card = peerCardSize(type(), listWidth());
        if (type() == PeerUiType::list)
            return {card.width(), card.height() + 12};
        // 12 between the cards of a row, 6 between rows.
        return {card.width() + 12, card.height() + 6};
    }

    QRect cardRect(const QRect &item) const
    {
        // The card sits in the item's top left corner, which leaves the gap to its right and below
        // it.
        return QRect(item.topLeft(), peerCardSize(type(), listWidth()));
    }

    PeerCardLook look(const Peer &peer, int row) const
    {
        PeerCardLook look;
        look.tab = m_view.m_tab;
        look.type = type();
        look.hideUsername = m_view.m_panel.hideUsernameOnCard();
        look.showNote = (look.tab == PeerTabIndex::ab || look.tab == PeerTabIndex::group) &&
                        !peer.note.isEmpty();
        // Without the bind there are no models to ask, so the card is drawn plain: no selection,
        // hover, key or tag colours.
        if (!m_context.hasBind())
            return look;
        FFI &ffi = m_context.globalFfi();
        const PeerTabModel &tabs = ffi.peerTabModel();
        // The key shows only for a peer with a stored password in an address book that is not the
        // personal one, and while the address book is the current tab.
        look.showKey = tabs.currentTab() == int(PeerTabIndex::ab) &&
                       !ffi.abModel().current().isPersonal() && !peer.password.isEmpty();
        look.multiSelection = tabs.multiSelectionMode();
        look.selected = look.multiSelection && tabs.isPeerSelected(peer.id);
        // Marks the card a shift selection would extend from: the last chosen one, while Shift is
        // held in multi-selection mode.
        look.shiftFrame = look.multiSelection && tabs.isShiftDown() && tabs.lastId() == peer.id;
        look.hovered = row == m_view.m_hoverRow;
        look.actionHovered = look.hovered && m_view.m_hoverAction;
        look.tagColors = peerTagColors(m_context, peer);
        return look;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const Peer &peer = m_view.m_model.peerAt(index.row());
        const QRect card = cardRect(option.rect);
        m_painter.paint(*painter, card, peer, look(peer, index.row()), themeOf(&m_view));
        // The ring needs both the keyboard focus and the current index, since the index stays set
        // after the focus has left.
        if (showsKeyboardFocus(&m_view) && m_view.currentIndex() == index)
            paintFocusRing(*painter, QRectF(card), peerCardGeometry(type(), card).cornerRadius);
    }

    // Chooses the tip by the spot under the pointer: the online dot, then the user and host line,
    // then the tags as the fallback. Handled tooltip events return true, so the base class does
    // not show the model's own tip over it.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (!event || event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const Peer &peer = m_view.m_model.peerAt(index.row());
        const PeerCardGeometry g = peerCardGeometry(type(), cardRect(option.rect));
        const QPoint pos = event->pos();
        PeerPanelState &panel = m_view.m_panel;
        QString tip;
        // A 12-pixel square around the dot's centre, so the target does not depend on the size the
        // dot is drawn at.
        if (QRectF(g.dotCenter - QPointF(6, 6), QSizeF(12, 12)).contains(pos))
            tip = panel.text(peer.online ? QStringLiteral("Online") : QStringLiteral("Offline"));
        else if (g.subtitle.contains(pos))
            tip = peerUserHostLine(peer, panel.hideUsernameOnCard());
        // Also reached from the subtitle when its line is empty, so such a card still shows its
        // tags.
        if (tip.isEmpty())
            tip = peerTagsTooltip(panel.text(QStringLiteral("Tags")), peer);
        if (tip.isEmpty()) {
            // Hides a tip left over from the card the pointer was on before.
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        return true;
    }

private:
    WindowContext &m_context;
    PeersView &m_view;
    mutable PeerCardPainter m_painter;
};

// ---------------------------------------------------------------------------------------
// The view

namespace {

qint64 steadyNowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The load event tells the lists apart. Any other event, and the empty string used when the list
// is gone, gives the general text.
const char *emptyTipKey(const QString &loadEvent)
{
    if (loadEvent == u"load_recent_peers")
        return "empty_recent_tip";
    if (loadEvent == u"load_fav_peers")
        return "empty_favorite_tip";
    if (loadEvent == u"load_lan_peers")
        return "empty_lan_tip";
    if (loadEvent == u"load_address_book_peers")
        return "empty_address_book_tip";
    return "Empty";
}

} // namespace

PeersView::PeersView(WindowContext &context, PeerTabIndex tab, Peers &list, PeerFilter filter,
                     std::function<void()> reload, QWidget *parent)
    : QListView(parent), m_context(context), m_tab(tab), m_list(&list),
      m_filter(std::move(filter)), m_reload(std::move(reload)), m_model(this),
      m_delegate(new PeerCardDelegate(context, *this)), m_panel(peerPanelState(context)),
      m_clock(&steadyNowMs)
{
    setObjectName(QStringLiteral("peersView"));
    setModel(&m_model);
    setItemDelegate(m_delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Reached with Tab while it shows cards; a click on a card leaves the focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // Connected before matchNow() runs at the end of the constructor, so the first count already
    // sets the policy. An empty view is left out of the Tab chain.
    QObject::connect(this, &PeersView::matched, this,
                     [this](int count) { setFocusPolicy(count > 0 ? Qt::TabFocus : Qt::NoFocus); });
    setMouseTracking(true);
    setToolTipDelay(viewport(), std::chrono::seconds(1));
    // Lets the view measure one card and use that size for all, which holds because sizeHint
    // depends on the layout and the viewport width but not on the peer.
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    applyLayout();

    m_queryOnlines = [this](const QStringList &ids) {
        if (m_context.hasBind())
            startTask(m_context.bind().queryOnlines(ids), QStringLiteral("query onlines: "));
    };
    QObject::connect(&list, &Peers::changed, this, &PeersView::onListChanged);
    // A notifier works only as long as its object lives, hence the members. A new search text or
    // sort key leaves the records alone, so what the matcher kept may be used again.
    m_searchNotifier = m_panel.searchText.addNotifier([this] { requestMatchOfSamePeers(); });
    m_sortNotifier = m_panel.sort().addNotifier([this] { requestMatchOfSamePeers(); });
    m_typeNotifier = m_panel.cardUiType.addNotifier([this] {
        applyLayout();
        scheduleVisibleUpdate();
    });
    if (context.hasBind()) {
        PeerTabModel &tabs = context.globalFfi().peerTabModel();
        // Selection, multi-selection mode and the Shift state are read at paint time, so a change
        // there needs a repaint but no new match.
        QObject::connect(&tabs, &PeerTabModel::changed, viewport(),
                         qOverload<>(&QWidget::update));
        if (tab == PeerTabIndex::ab) {
            AbModel &ab = context.globalFfi().abModel();
            QObject::connect(&ab, &AbModel::booksChanged, this, &PeersView::requestMatch);
        }
    }

    // The loop is only set up here; showEvent starts it and hideEvent stops it.
    m_loop.setInterval(kLoopMs);
    QObject::connect(&m_loop, &QTimer::timeout, this, &PeersView::onlineTick);
    m_visibleTimer.setSingleShot(true);
    // With a zero interval it fires once the event loop is reached again. Each start() restarts
    // it, so a burst of scroll steps gives one reading of the viewport.
    m_visibleTimer.setInterval(0);
    QObject::connect(&m_visibleTimer, &QTimer::timeout, this,
                     &PeersView::updateVisibleFromViewport);
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    QObject::connect(&m_longPress, &QTimer::timeout, this, [this] {
        // The press may have begun between cards or on the menu button, and neither selects.
        if (m_pressRow < 0 || m_pressOnAction || !m_context.hasBind())
            return;
        // Tells the release that follows that this press is used up; without it the card would be
        // passed to select() a second time.
        m_longPressed = true;
        m_context.globalFfi().peerTabModel().select(m_model.peerAt(m_pressRow));
    });
    m_lastChange = m_lastQuery = m_clock();
    if (context.hasBind())
        startTask(askPublicServer(), QStringLiteral("is using public server: "));
    // Called directly, not queued, so the view has its cards and focus policy when the constructor
    // returns.
    matchNow();
}

PeersView::~PeersView()
{
    m_loop.stop();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

QCoro::Task<> PeersView::askPublicServer()
{
    // The view may be deleted while the reply is awaited, so the guard is tested before any member
    // is used. A value set by setUsingPublicServer in the meantime wins over the reply.
    QPointer self(this);
    const bool isPublic = co_await m_context.bind().mainIsUsingPublicServer();
    if (self && !self->m_publicServerKnown)
        self->setUsingPublicServer(isPublic);
}

void PeersView::setUsingPublicServer(bool on)
{
    m_usingPublicServer = on;
    m_publicServerKnown = true;
}

void PeersView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // The new clock may count from another origin, so both time stamps are taken again;
    // differences between two clocks would mean nothing.
    m_lastChange = m_lastQuery = m_clock();
}

QString PeersView::emptyTip() const
{
    return m_panel.text(QLatin1String(emptyTipKey(m_list ? m_list->loadEvent() : QString())));
}

void PeersView::reload()
{
    if (m_reload)
        m_reload();
}

QString PeersView::sortKey()
{
    QString key = m_panel.sort().value();
    // An unknown stored key is replaced by the first one and written back. The recent tab is left
    // out: it keeps the order of its list, so its key decides nothing.
    if (!peerSortTypes().contains(key) && m_tab != PeerTabIndex::recent) {
        key = peerSortTypes().first();
        if (m_context.hasBind())
            startTask(m_context.bind().setLocalQueltOption(QStringLiteral("peer-sorting"), key),
                      QStringLiteral("store peer-sorting: "));
    }
    return key;
}

void PeersView::applyLayout()
{
    // The list layout is a single column from top to bottom; the others fill rows from left to
    // right and wrap at the viewport's edge.
    const bool list = m_panel.cardUiType.value() == PeerUiType::list;
    setFlow(list ? QListView::TopToBottom : QListView::LeftToRight);
    setWrapping(!list);
    setResizeMode(QListView::Adjust);
    setSpacing(0);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void PeersView::onListChanged()
{
    // Online states change neither what matches nor the order, unless sorted by status: the
    // cards take the new states in place.
    const bool keepsOrder = m_list && (m_list->loadEvent() == u"load_recent_peers" ||
                                       sortKey() != peerSortTypes().at(3));
    // The fast path for online replies: no match, no layout, only the changed cards are repainted.
    // The index 3 tested above is the status key and has to agree with statusKey in
    // PeerMatcher::match.
    if (m_list && m_list->event() == UpdateEvent::online && keepsOrder) {
        QHash<QString, bool> online;
        online.reserve(m_list->peers().size());
        for (const Peer &peer : m_list->peers())
            online.insert(peer.id, peer.online);
        m_model.setOnline(online);
        return;
    }
    // New records go with what the matcher kept of the old ones; new online states under
    // the status order keep it (the status order is taken anew on every match).
    if (m_list && m_list->event() == UpdateEvent::load)
        requestMatch();
    else
        requestMatchOfSamePeers();
}

void PeersView::requestMatch()
{
    // Done at once, not in the queued call: if a later request for the same peers replaces this
    // one, the match that runs still builds everything anew.
    m_matcher.invalidate();
    requestMatchOfSamePeers();
}

void PeersView::requestMatchOfSamePeers()
{
    // Three requests in one turn may carry the numbers 5, 6 and 7; when the queued calls run,
    // m_generation is 7 and only the last one matches. Qt drops the queued calls if the view is
    // destroyed first.
    const int generation = ++m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // Only the latest request runs; earlier ones of the same turn are dropped.
            if (generation == m_generation)
                matchNow();
        },
        Qt::QueuedConnection);
}

// Builds the shown cards from the list and passes them to the model, the tab model and the online
// loop. It runs from the queue and once from the constructor.
void PeersView::matchNow()
{
    // Makes queued requests out of date, since this match already covers them.
    ++m_generation;
    if (!m_list)
        return;
    const QList<Peer> &source = m_list->peers();
    // Records whether the list itself is empty, not the result: a search without hits leaves the
    // view blank, while an empty list gets the tip drawn by paintEvent.
    m_sourceEmpty = source.isEmpty();
    QList<Peer> shown;
    if (!m_sourceEmpty) {
        shown = m_matcher.match(m_panel.searchText.value(), sortKey(), source, m_tab, m_filter,
                                m_list->loadEvent() == u"load_recent_peers", kMaxPeerCards);
    }
    m_model.setPeers(shown);
    // The cached peers belong to the current tab, so a hidden view must not overwrite them. It
    // hands its own over in showEvent.
    if (m_context.hasBind() && isVisible())
        m_context.globalFfi().peerTabModel().setCurrentTabCachedPeers(shown);
    // After a load every listed card counts as on screen until the viewport says otherwise.
    if (!m_sourceEmpty && m_list->event() == UpdateEvent::load) {
        QSet<QString> all;
        all.reserve(shown.size());
        for (const Peer &peer : shown)
            all.insert(peer.id);
        m_visible = std::move(all);
        // A visible view asks at once, without the settling time. For a hidden one the new set
        // differs from the last one asked about, so onlineTick picks it up after the view is
        // shown.
        if (isVisible())
            query(true);
    }
    scheduleVisibleUpdate();
    viewport()->update();
    emit matched(int(shown.size()));
}

// --- The online loop ---

void PeersView::query(bool load)
{
    // Asks about the ids on screen and notes them as asked, also when there are none, so that
    // onlineTick stops seeing a difference. A query that is sent resets the count of repeats.
    const qint64 now = m_clock();
    if (!m_visible.isEmpty()) {
        m_queryOnlines(QStringList(m_visible.cbegin(), m_visible.cend()));
        m_queryCount = 0;
    }
    m_lastQueried = m_visible;
    if (load)
        m_lastChange = now;
    else
        m_lastQuery = now - (m_usingPublicServer ? kPublicIntervalMs : kPrivateIntervalMs);
}

// Handles one of two cases per tick. A changed set of ids is asked about once it has been still
// for longer than kSettleMs; an unchanged one is asked about again at the interval of the server
// in use.
void PeersView::onlineTick()
{
    const qint64 now = m_clock();
    if (m_visible != m_lastQueried) {
        if (now - m_lastChange > kSettleMs)
            query(false);
        return;
    }
    const qint64 interval = m_usingPublicServer ? kPublicIntervalMs : kPrivateIntervalMs;
    // On a public server the repeats stop after three until a new set or the window's activation
    // resets the count; on a private one they go on while the window is active. The first case
    // above does not look at the window's state.
    if (m_windowActive && (m_queryCount < 3 || !m_usingPublicServer) &&
        now - m_lastQuery >= interval) {
        if (!m_visible.isEmpty()) {
            m_queryOnlines(QStringList(m_visible.cbegin(), m_visible.cend()));
            m_lastQuery = now;
            ++m_queryCount;
        }
    }
}

void PeersView::setWindowActive(bool active)
{
    m_windowActive = active;
    // Activation allows three more repeats; 3 is the value at which onlineTick stops on a public
    // server.
    m_queryCount = active ? 0 : 3;
}

void PeersView::setVisibleIds(QSet<QString> ids)
{
    // An equal set must not touch m_lastChange, or repeated readings of a still viewport would
    // keep putting off the query.
    if (ids == m_visible)
        return;
    m_visible = std::move(ids);
    m_lastChange = m_clock();
}

void PeersView::scheduleVisibleUpdate()
{
    // A hidden view has no meaningful viewport; showEvent schedules the reading when it appears.
    if (isVisible())
        m_visibleTimer.start();
}

void PeersView::updateVisibleFromViewport()
{
    QSet<QString> ids;
    const QRect area = viewport()->rect();
    const int count = m_model.rowCount();
    // The cards are laid out in order, row after row (or one under another): the first card
    // whose row reaches into the viewport is found by halving, and the cards from there on
    // are read until one starts below it.
    int first = 0;
    // Finds the first card that does not end above the viewport. With 10 cards of which 6 is the
    // first in view, the middles are 5, 8, 7 and 6, and first ends at 6. This relies on cards
    // never moving upwards as the row number grows.
    for (int last = count; first < last;) {
        const int middle = first + (last - first) / 2;
        if (cardRect(middle).bottom() < area.top())
            first = middle + 1;
        else
            last = middle;
    }
    for (int row = first; row < count; ++row) {
        const QRect r = cardRect(row);
        // Later cards start at the same height or lower, so none of them can be in view.
        if (r.top() > area.bottom())
            break;
        if (r.intersects(area))
            ids.insert(m_model.peerAt(row).id);
    }
    setVisibleIds(std::move(ids));
}

// Gives -1 for empty space and also for the gap that belongs to an item but not to its card, so
// clicks and hovering there do nothing.
int PeersView::cardAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return -1;
    return m_delegate->cardRect(visualRect(index)).contains(pos) ? index.row() : -1;
}

// The card in viewport coordinates, so it moves with scrolling and must be asked for again, not
// kept.
QRect PeersView::cardRect(int row) const
{
    return m_delegate->cardRect(visualRect(m_model.index(row)));
}

// --- Events ---

void PeersView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    // The view can be moved to another top-level window between two showings, so the filter that
    // watches for activation follows it.
    if (m_watchedWindow != window()) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
    // Each showing loads the list again where the view was given a load; the new records arrive
    // later through the list's changed signal.
    reload();
    if (m_context.hasBind())
        m_context.globalFfi().peerTabModel().setCurrentTabCachedPeers(m_model.peers());
    m_loop.start();
    scheduleVisibleUpdate();
}

void PeersView::hideEvent(QHideEvent *event)
{
    QListView::hideEvent(event);
    m_loop.stop();
}

void PeersView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Cards in the list layout are as wide as the viewport allows, so their size hint changes with
    // it and the items need a new layout. Other layouts only wrap differently.
    if (m_panel.cardUiType.value() == PeerUiType::list)
        scheduleDelayedItemsLayout();
    scheduleVisibleUpdate();
}

void PeersView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    scheduleVisibleUpdate();
}

// Draws the cards, or the face and tip when the source list is empty.
void PeersView::paintEvent(QPaintEvent *event)
{
    if (!m_sourceEmpty) {
        QListView::paintEvent(event);
        return;
    }
    // The empty list: a dissatisfied face above the tab's tip, centred.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(this);
    const QColor color = theme.tabbar.unSelectedTextColor;
    // The centre is raised by 16 to leave room for the text. In a viewport of 400 by 300 it is at
    // 200, 134, the circle reaches down to 152 and the text starts at 162.
    const QPointF c(viewport()->width() / 2.0, viewport()->height() / 2.0 - 16);
    p.setPen(QPen(color, 2.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 18, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c + QPointF(-6.5, -5), 2.2, 2.2);
    p.drawEllipse(c + QPointF(6.5, -5), 2.2, 2.2);
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. From 30
    // degrees over 120 is the upper part of the ellipse, which makes the mouth turn down.
    p.drawArc(QRectF(c.x() - 8, c.y() + 5, 16, 12), 30 * 16, 120 * 16);
    QFont font = p.font();
    font.setPixelSize(textRolePixelSize(TextRole::body));
    p.setFont(font);
    p.setPen(color);
    const QRect textRect(12, int(c.y()) + 28, viewport()->width() - 24, 60);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyTip());
}

void PeersView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // A small tremor is allowed: a move of 2 and 2 adds up to 4 and keeps the long press, 3 and 2
    // adds up to 5 and ends it.
    if (m_longPress.isActive() && (pos - m_pressPos).manhattanLength() > 4)
        m_longPress.stop();
    const int row = cardAt(pos);
    const bool onAction = row >= 0 && peerCardGeometry(m_panel.cardUiType.value(), cardRect(row))
                                          .action.contains(pos);
    // Repaints only when the card or the button under the pointer changes, and then just the old
    // and the new card, with 2 pixels around them.
    if (row != m_hoverRow || onAction != m_hoverAction) {
        if (m_hoverRow >= 0)
            viewport()->update(cardRect(m_hoverRow).adjusted(-2, -2, 2, 2));
        m_hoverRow = row;
        m_hoverAction = onAction;
        if (row >= 0)
            viewport()->update(cardRect(row).adjusted(-2, -2, 2, 2));
    }
    QListView::mouseMoveEvent(event);
}

void PeersView::leaveEvent(QEvent *event)
{
    if (m_hoverRow >= 0)
        viewport()->update(cardRect(m_hoverRow).adjusted(-2, -2, 2, 2));
    m_hoverRow = -1;
    m_hoverAction = false;
    QListView::leaveEvent(event);
}

// Notes the card and whether the press hit its menu button; the action follows on release. The
// base class is not called, so a click does not move the current index the keyboard uses.
void PeersView::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    m_pressRow = cardAt(pos);
    m_pressPos = pos;
    m_longPressed = false;
    m_pressOnAction = m_pressRow >= 0 &&
                      peerCardGeometry(m_panel.cardUiType.value(), cardRect(m_pressRow))
                          .action.contains(pos);
    // Only the left button can become a long press, but the row is noted for every button, because
    // the release opens the menu with any of them.
    if (m_pressRow >= 0 && event->button() == Qt::LeftButton)
        m_longPress.start();
    event->accept();
}

void PeersView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int row = cardAt(pos);
    event->accept();
    // Stopped before the early return, so the timer cannot fire after the button is up.
    m_longPress.stop();
    // Press and release must be on the same card, and a press that already selected as a long
    // press does nothing more.
    if (row < 0 || row != m_pressRow || m_longPressed || !m_context.hasBind())
        return;
    const Peer peer = m_model.peerAt(row);
    PeerTabModel &tabs = m_context.globalFfi().peerTabModel();
    // The place of the press counts, not that of the release. In multi-selection mode the button
    // has no menu, and a left click there selects like the rest of the card.
    if (m_pressOnAction && !tabs.multiSelectionMode()) {
        startTask(showMenu(peer, event->globalPosition().toPoint()),
                  QStringLiteral("peer card menu: "));
        return;
    }
    if (event->button() == Qt::LeftButton)
        tabs.select(peer);
}

void PeersView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    const int row = cardAt(event->position().toPoint());
    if (row < 0 || event->button() != Qt::LeftButton || !m_context.hasBind())
        return;
    // In multi-selection mode clicks pick cards, so two quick ones must not open a connection.
    if (m_context.globalFfi().peerTabModel().multiSelectionMode())
        return;
    startTask(connectInPeerTab(m_context, this, m_model.peerAt(row), m_tab),
              QStringLiteral("Failed to connect: "));
}

// Gives the row the keyboard acts on and makes the first card current when there is none, as after
// a model reset. It returns -1 only for an empty model.
int PeersView::keyboardRow()
{
    if (m_model.rowCount() == 0)
        return -1;
    if (!currentIndex().isValid() || currentIndex().row() >= m_model.rowCount())
        setCurrentIndex(m_model.index(0));
    return currentIndex().row();
}

void PeersView::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // The current card may have been scrolled out of view since the focus was last here.
    if (const int row = keyboardRow(); row >= 0)
        scrollTo(m_model.index(row));
    viewport()->update();
}

void PeersView::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    viewport()->update();
}

void PeersView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool menuKey =
        key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // Keys other than the press and menu keys go to the base class, which moves the current index.
    // A current card is made sure of first, so an arrow has a place to start from, and the whole
    // viewport is repainted to move the ring.
    if (!menuKey && !isPressKey(event)) {
        keyboardRow();
        QListView::keyPressEvent(event);
        viewport()->update();
        return;
    }
    event->accept();
    const int row = keyboardRow();
    if (row < 0 || !m_context.hasBind())
        return;
    // A copy, since a selection or a connection may lead to new records in the model while the
    // peer is still in use.
    const Peer peer = m_model.peerAt(row);
    PeerTabModel &tabs = m_context.globalFfi().peerTabModel();
    if (menuKey) {
        // Where a click on the card's menu button would open it.
        if (!tabs.multiSelectionMode()) {
            const QRect action = peerCardGeometry(m_panel.cardUiType.value(), cardRect(row)).action;
            startTask(showMenu(peer, viewport()->mapToGlobal(action.bottomLeft())),
                      QStringLiteral("peer card menu: "));
        }
        return;
    }
    // The press key follows the mouse: it picks the card in multi-selection mode and connects
    // otherwise.
    if (tabs.multiSelectionMode()) {
        tabs.select(peer);
        return;
    }
    startTask(connectInPeerTab(m_context, this, peer, m_tab),
              QStringLiteral("Failed to connect: "));
}

// Takes the peer by value because the coroutine goes on after its caller has returned, when a
// reference could point to a replaced record.
QCoro::Task<> PeersView::showMenu(Peer peer, QPoint globalPos)
{
    if (!m_menuBuilder)
        co_return;
    QPointer self(this);
    const MenuEntries entries = co_await m_menuBuilder(peer);
    // The view may be gone after the wait for the entries, and a menu without entries is not
    // opened.
    if (!self || entries.isEmpty())
        co_return;
    MenuConfig config;
    const PopupMenuEntries items = buildMenuEntries(entries, this, config);
    const QPoint local = mapFromGlobal(globalPos);
    // The namespace is needed because the member of the same name hides the free function. The
    // point is passed as a rectangle of one pixel in this widget's coordinates.
    co_await kv::showMenu(this, items, QRect(local, QSize(1, 1)), 8);
}

bool PeersView::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches the window: the event still goes to the base class, whose answer is returned.
    if (watched == m_watchedWindow) {
        if (event->type() == QEvent::WindowActivate)
            setWindowActive(true);
        else if (event->type() == QEvent::WindowDeactivate)
            setWindowActive(false);
    }
    return QListView::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// The five kinds

namespace {

enum class CoreList { recent, fav, lan };

// Makes the load that a view runs on each showing. The context is held by reference and must
// outlive the view; the bind is tested at the time of the call, not when the function is made.
std::function<void()> coreLoad(WindowContext &context, CoreList which)
{
    return [&context, which] {
        if (!context.hasBind())
            return;
        KalvenorImpl &bind = context.bind();
        const QString lead = QStringLiteral("load peers: ");
        if (which == CoreList::recent)
            startTask(bind.mainLoadRecentPeers(), lead);
        else if (which == CoreList::fav)
            startTask(bind.mainLoadFavPeers(), lead);
        else
            startTask(bind.mainLoadLanPeers(), lead);
        const bool discover = which == CoreList::lan;
        // The discovery is started right after the load of the list, without waiting for it to
        // finish.
        if (discover)
            startTask(bind.mainDiscover(), QStringLiteral("discover: "));
    };
}

} // namespace

PeersView *recentPeersView(WindowContext &context, QWidget *parent)
{
    return new PeersView(context, PeerTabIndex::recent, context.globalFfi().recentPeers(), {},
                         coreLoad(context, CoreList::recent), parent);
}

PeersView *favoritePeersView(WindowContext &context, QWidget *parent)
{
    return new PeersView(context, PeerTabIndex::fav, context.globalFfi().favoritePeers(), {},
                         coreLoad(context, CoreList::fav), parent);
}

PeersView *discoveredPeersView(WindowContext &context, QWidget *parent)
{
    return new PeersView(context, PeerTabIndex::lan, context.globalFfi().lanPeers(), {},
                         coreLoad(context, CoreList::lan), parent);
}

PeersView *addressBookPeersView(WindowContext &context, QWidget *parent)
{
    AbModel &ab = context.globalFfi().abModel();
    // std::function copies its target, so the state is shared by pointer: all copies of the filter
    // use one prepared set of tags.
    auto hit = std::make_shared<TagHit>();
    return new PeersView(
        context, PeerTabIndex::ab, ab.peersModel(),
        [&ab, hit](const Peer &peer) {
            // The selection and the mode are read anew for each peer, so a match uses their
            // current values. The filter does not itself ask for a match when they change.
            return (*hit)(ab.selectedTags(), peer.tags, ab.filterByIntersection.value());
        },
        {}, parent);
}

// Like the address book view, it has no load of its own, so a showing does not fetch anything. The
// filter holds the group model by reference, and its name sets live as long as the view's filter.
PeersView *myGroupPeersView(WindowContext &context, QWidget *parent)
{
    GroupModel &groups = context.globalFfi().groupModel();
    return new PeersView(
        context, PeerTabIndex::group, groups.peersModel(),
        [&groups, filter = std::make_shared<MyGroupPeerFilter>()](const Peer &peer) {
            return (*filter)(groups, peer);
        },
        {}, parent);
}

} // namespace kv
