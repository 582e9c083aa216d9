/*
 * Keeps the state of the five peer tabs and the multi-selection of peers, and announces changes
 * through one signal. The constructor reads the stored visibility, order and current index through
 * parsers that fall back to defaults on unreadable text. Changes of visibility and order are
 * written back as compact JSON, while a change of the current tab stays in memory. A tab is shown
 * only when it is both visible and enabled. Range selection and selecting all work on the cached
 * peers of the current tab, so the view has to supply those first.
 */
#include "models/peers/peer_tab_model.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace kv {

namespace {

const QString kTabIndexKey = QStringLiteral("peer-tab-index");
const QString kTabVisibleKey = QStringLiteral("peer-tab-visible");
const QString kTabOrderKey = QStringLiteral("peer-tab-order");

// The stored text as a JSON list; anything else is an error.
QJsonArray storedList(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(error.errorString().toStdString());
    if (!doc.isArray())
        throw std::runtime_error("not a list");
    return doc.array();
}

} // namespace

PeerTabModel::PeerTabModel(WindowContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{
    if (!context.hasBind())
        return;
    // The reads share one try block: a throw skips those after it, and their members keep the
    // defaults from the class.
    try {
        // Only the exact value "Y" turns the discovery tab off; an unset option leaves it on.
        m_tabEnabled[int(PeerTabIndex::lan)] =
            localOption(context, QStringLiteral("disable-discovery-panel")) != u"Y";
        const bool noAccount = isDisableAccount(context);
        // The address book and the group tab each have a switch of their own, and disabling
        // accounts turns both off.
        m_tabEnabled[int(PeerTabIndex::ab)] = !isDisableAb(context) && !noAccount;
        m_tabEnabled[int(PeerTabIndex::group)] = !isDisableGroupPanel(context) && !noAccount;
        m_tabVisible = parseTabVisible(localQueltOption(context, kTabVisibleKey));
        if (const auto order = parseTabOrder(localQueltOption(context, kTabOrderKey)))
            m_tabOrder = *order;
        m_currentTab = parseTabIndex(localQueltOption(context, kTabIndexKey));
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("peer tabs: ") + QString::fromUtf8(error.what()));
    }
    // Placed after the try block so that it also runs when a read failed. The stored index may
    // name a tab that is now hidden or disabled.
    trySetCurrentTabToFirstVisibleEnabled();
}

PeerTabModel::Flags PeerTabModel::parseTabVisible(const QString &text)
{
    Flags flags{true, true, true, true, true};
    if (text.isEmpty())
        return flags;
    try {
        const QJsonArray list = storedList(text);
        if (list.size() != kTabCount)
            return flags;
        // An entry that is not a boolean leaves its tab visible: [false, 1, true, true, true]
        // hides only the first tab.
        for (int i = 0; i < kTabCount; ++i) {
            if (list.at(i).isBool())
                flags[i] = list.at(i).toBool();
        }
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("failed to get peer tab visible list:") +
                   QString::fromUtf8(error.what()));
    }
    return flags;
}

std::optional<PeerTabModel::Order> PeerTabModel::parseTabOrder(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    try {
        const QJsonArray list = storedList(text);
        if (list.size() != kTabCount)
            return std::nullopt;
        // Numbers and other kinds cannot be compared with each other: a mixed list is an
        // error, a list of one other kind is no permutation.
        bool numbers = false, others = false;
        for (const QJsonValue &v : list)
            (v.isDouble() ? numbers : others) = true;
        if (numbers && others)
            throw std::runtime_error("the entries cannot be compared");
        if (others)
            return std::nullopt;
        Order order{};
        // A sorted copy must equal 0, 1, 2, 3, 4, which rules out duplicates, gaps and fractions
        // in one pass. [2,0,1,3,4] passes, while [0,0,1,2,3] fails at the second place. The result
        // is then filled from the unsorted list, whose sequence is the order wanted.
        std::array<double, kTabCount> sorted{};
        for (int i = 0; i < kTabCount; ++i)
            sorted[i] = list.at(i).toDouble();
        std::sort(sorted.begin(), sorted.end());
        // Every entry is checked before any is converted: an entry out of int's range is
        // no tab index.
        for (int i = 0; i < kTabCount; ++i) {
            if (sorted[i] != double(i))
                return std::nullopt;
        }
        for (int i = 0; i < kTabCount; ++i)
            order[i] = int(list.at(i).toDouble());
        return order;
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("failed to get peer tab order list: ") +
                   QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

int PeerTabModel::parseTabIndex(const QString &text)
{
    bool ok = false;
    const int index = text.trimmed().toInt(&ok);
    return ok && index >= 0 && index < kTabCount ? index : 0;
}

PeerTabModel::Flags PeerTabModel::isVisibleEnabled() const
{
    Flags flags{};
    for (int i = 0; i < kTabCount; ++i)
        flags[i] = m_tabVisible[i] && m_tabEnabled[i];
    return flags;
}

// Positions in the result are not tab numbers. With the order 2, 0, 1, 3, 4 and only tab 0 hidden,
// the result is 2, 1, 3, 4, so position 0 is tab 2. reorder() takes such positions.
QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const
{
    const Flags shown = isVisibleEnabled();
    QList<int> indexes;
    for (int tab : m_tabOrder) {
        if (shown[tab])
            indexes.append(tab);
    }
    return indexes;
}

QString PeerTabModel::tabTooltip(int index) const
{
    static const char *const names[kTabCount] = {"Recent sessions", "Favorites", "Discovered",
                                                 "Address book", "Accessible devices"};
    if (index < 0 || index >= kTabCount)
        return QString::number(index);
    const QString key = QLatin1String(names[index]);
    // The English name doubles as the translation key and is returned as it is when there is no
    // core to translate it.
    return m_context.hasBind() ? translate(m_context, key) : key;
}

void PeerTabModel::trySetCurrentTabToFirstVisibleEnabled()
{
    const QList<int> visible = visibleEnabledOrderedIndexs();
    // When no tab is shown there is nothing to move to, and the current index stays as it was.
    if (!visible.contains(m_currentTab) && !visible.isEmpty())
        m_currentTab = visible.first();
}

void PeerTabModel::storeOption(const QString &key, const QString &value)
{
    // Without a core the change lives in memory only; the callers still notify.
    if (!m_context.hasBind())
        return;
    try {
        startTask(m_context.bind().setLocalQueltOption(key, value),
                  QStringLiteral("store ") + key + QStringLiteral(": "));
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("store ") + key + QStringLiteral(": ") +
                   QString::fromUtf8(error.what()));
    }
}

void PeerTabModel::setCurrentTab(int index)
{
    if (index == m_currentTab)
        return;
    m_currentTab = index;
    emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible)
{
    if (index < 0 || index >= kTabCount || m_tabVisible[index] == visible)
        return;
    m_tabVisible[index] = visible;
    // Computed after the flag has changed. If this tab is then the only one shown, none was shown
    // before, so the current index pointed at a tab not on show and moves here.
    const QList<int> shown = visibleEnabledOrderedIndexs();
    if (index == m_currentTab && !visible)
        trySetCurrentTabToFirstVisibleEnabled();
    else if (visible && shown.size() == 1 && shown.first() == index)
        m_currentTab = index;
    QJsonArray list;
    for (bool flag : m_tabVisible)
        list.append(flag);
    storeOption(kTabVisibleKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    emit changed();
}

// With the order 0, 1, 2, 3, 4 and tab 1 hidden, the shown tabs are 0, 2, 3, 4. Dropping position
// 0 at 2 makes newIndex 1, so tab 0 moves to the place of tab 2. The order becomes 1, 2, 0, 3, 4,
// shown as 2, 0, 3, 4.
void PeerTabModel::reorder(int oldIndex, int newIndex)
{
    const QList<int> shown = visibleEnabledOrderedIndexs();
    const int n = int(shown.size());
    if (oldIndex < 0 || oldIndex >= n)
        return;
    // The drop position counts the dragged tab; on a forward move, taking that tab out shifts the
    // target one place down.
    if (oldIndex < newIndex)
        --newIndex;
    if (newIndex < 0 || newIndex >= n)
        return;
    const int moved = shown[oldIndex];
    const int target = shown[newIndex];
    QList<int> order(m_tabOrder.begin(), m_tabOrder.end());
    // Both places are looked up before the removal. On a forward move the target then slides back
    // by one, so inserting at j lands just after it; on a backward move it lands just before it.
    const qsizetype i = order.indexOf(moved);
    const qsizetype j = order.indexOf(target);
    order.removeAt(i);
    order.insert(j, moved);
    std::copy(order.begin(), order.end(), m_tabOrder.begin());
    QJsonArray list;
    for (int tab : m_tabOrder)
        list.append(tab);
    storeOption(kTabOrderKey, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    emit changed();
}

void PeerTabModel::setMultiSelectionMode(bool on)
{
    m_multiSelectionMode = on;
    // Leaving the mode also forgets the last clicked peer, so the next selection does not start
    // with a range from an old click.
    if (!on) {
        m_selectedPeers.clear();
        m_lastId.clear();
    }
    emit changed();
}

bool PeerTabModel::isPeerSelected(const QString &id) const
{
    return std::any_of(m_selectedPeers.cbegin(), m_selectedPeers.cend(),
                       [&](const Peer &peer) { return peer.id == id; });
}

// Take cached peers a, b, c, d with a selected and clicked last. A Shift click on c adds b and c,
// without adding a twice. A Shift click on a then finds it selected and removes a, b and c.
void PeerTabModel::select(const Peer &peer)
{
    if (!m_multiSelectionMode)
        return;
    QStringList ids;
    ids.reserve(m_currentTabCachedPeers.size());
    for (const Peer &cached : m_currentTabCachedPeers)
        ids.append(cached.id);
    const qsizetype thisIndex = ids.indexOf(peer.id);
    const qsizetype lastIndex = ids.indexOf(m_lastId);
    const auto removeId = [this](const QString &id) {
        m_selectedPeers.removeIf([&](const Peer &selected) { return selected.id == id; });
    };
    // A range needs both ends in the cached list. If the peer clicked last is not there, a Shift
    // click toggles the one peer like a plain click.
    if (m_shiftDown && thisIndex >= 0 && lastIndex >= 0) {
        const qsizetype first = std::min(thisIndex, lastIndex);
        const qsizetype last = std::max(thisIndex, lastIndex);
        // Read once before the loop, since the loop changes the selection; the clicked peer's
        // earlier state decides for the whole range.
        const bool wasSelected = isPeerSelected(peer.id);
        for (qsizetype p = first; p <= last; ++p) {
            if (wasSelected)
                removeId(ids[p]);
            else if (!isPeerSelected(ids[p]))
                m_selectedPeers.append(m_currentTabCachedPeers[p]);
        }
    } else if (isPeerSelected(peer.id)) {
        removeId(peer.id);
    } else {
        m_selectedPeers.append(peer);
    }
    // Updated by Shift clicks too, so the next range starts at the latest click, not where the
    // previous range began.
    m_lastId = peer.id;
    emit changed();
}

void PeerTabModel::selectAll()
{
    // Replaces the selection instead of adding to it: a selected peer that is not in the cache
    // drops out.
    m_selectedPeers = m_currentTabCachedPeers;
    emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(QList<Peer> peers)
{
    // With this as the context object, Qt drops the pending call if the model is destroyed first.
    // The lambda is mutable so that it can move its captured list out.
    QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
        const bool wasEmpty = m_currentTabCachedPeers.isEmpty();
        m_currentTabCachedPeers = std::move(peers);
        // Only a switch between empty and not empty is announced; replacing one filled list by
        // another is silent.
        if (wasEmpty != m_currentTabCachedPeers.isEmpty())
            emit changed();
    });
}

void PeerTabModel::setShiftDown(bool down)
{
    if (m_shiftDown == down)
        return;
    // Stored outside multi-selection as well, so select() sees the right state even if Shift went
    // down before the mode was turned on.
    m_shiftDown = down;
    if (m_multiSelectionMode)
        emit changed();
}

} // namespace kv
