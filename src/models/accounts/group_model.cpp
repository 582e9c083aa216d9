/*
 * Holds the device groups, users and peers the signed-in account can reach, filled from three
 * paged server lists or from a cache on disk. A pull reads groups, users and peers in that order,
 * swaps them in together, tells the listeners and writes the cache. The cache is meant to fill the
 * lists before a pull has run, and counts only for the access token it was saved under. A sign-out
 * raises a generation number, so a pull still waiting on the network finds itself stale and writes
 * nothing. After each wait the pull must therefore check its scope before it touches the model.
 */
#include "models/accounts/group_model.h"

#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/access_token.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"
#include "utils/keyed_list.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <stdexcept>

namespace kv {

namespace {

const QString kAllPeersLoader = QStringLiteral("AllPeersLoader");

} // namespace

// The peers model gets a closure returning the address of m_peers instead of a copy, so it reads
// whatever a pull or the cache last put there. The name "load_group_peers" is also that of the
// event pull sends when it ends; the two must stay equal.
GroupModel::GroupModel(WindowContext &context, QObject *parent)
    : QObject(parent), m_context(context),
      m_peersModel(new Peers(
          context, QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
          [this] { return &m_peers; }, this))
{}

// Both closures hold a bare this, so they may run only while the model lives.
UserFollower GroupModel::asUserFollower()
{
    return {this, [this] { return pull(); }, [this] { return reset(); }};
}

// There is one fixed key, so a second listener replaces the first, and removal needs no argument.
void GroupModel::addPeerUpdateListener(std::function<void()> listener)
{
    m_peerUpdateListeners[kAllPeersLoader] = std::move(listener);
}

void GroupModel::removePeerUpdateListener()
{
    m_peerUpdateListeners.erase(kAllPeersLoader);
}

void GroupModel::callbackPeerUpdate()
{
    // The loop runs over a copy: a listener may add or remove a listener while it runs without
    // breaking the iteration.
    const auto listeners = m_peerUpdateListeners;
    for (const auto &[key, listener] : listeners) {
        if (listener)
            listener();
    }
}

QCoro::Task<> GroupModel::pull(bool force)
{
    // A network error stops even a forced pull; force only overrides m_initialized, which
    // otherwise lets one pull through until the next reset.
    if (isDisableGroupPanel(m_context) || !m_user || !m_user->isLogin() ||
        !m_user->networkError.value().isEmpty() || (!force && m_initialized))
        co_return;
    // The pull keeps the token it started with for all its requests: a pull of the account
    // signed in before is no pull of this one.
    if (groupLoading.value() && storedAccessToken(m_context) == m_pullToken)
        co_return;
    QPointer<GroupModel> self(this);
    // The scope remembers the generation and token of this moment. reset raises m_generation,
    // which is how a pull from before it is recognised as stale.
    const PullScope scope = PullScope::begin(this, m_context, m_generation);
    const QString token = scope.token;
    m_pullToken = token;
    groupLoading = true;
    groupLoadError = QString();
    // Holds the status of the latest reply. A pull that gets no reply at all keeps the 200, so it
    // is not mistaken for a 401.
    int lastStatus = 200;
    try {
        co_await pullLists(scope, &lastStatus);
        if (scope.stale())
            co_return;
        // Must follow the lists: it reads the error text that fetch left in groupLoadError, since
        // fetch reports its failures there and does not throw them.
        tryHandlePullError();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("pull accessibles error: ") + errorText(e));
    }
    // Signed out, or in as someone else, meanwhile: what this pull read is dropped, and the
    // flags belong to the pull that runs now.
    if (scope.stale()) {
        if (self)
            debugPrint(QStringLiteral("pull accessibles: the account changed, dropped"));
        co_return;
    }
    groupLoading = false;
    // Set after a failed pull as well, so an unforced call does not try again until reset.
    m_initialized = true;
    m_lastStatusCode = lastStatus;
    const QJsonObject loadEvent{{QStringLiteral("name"), QStringLiteral("load_group_peers")}};
    co_await m_context.platformFfi().tryHandle(loadEvent);
    if (scope.stale())
        co_return;
    // A 401 signs the user out and leaves the cache unwritten. With any other status, the lists as
    // they now stand are saved under the token this pull began with.
    if (m_lastStatusCode == 401) {
        if (m_user)
            co_await m_user->reset(true);
    } else {
        saveCache(token);
    }
}

QCoro::Task<> GroupModel::pullLists(PullScope scope, int *lastStatus)
{
    // The keyed lists live in this coroutine while fetch goes through the pages, so an item
    // repeated on a later page is merged by its key and not listed twice.
    KeyedList<DeviceGroupPayload> groupList;
    // A failure here keeps the groups shown before; the users and devices are still read.
    const bool groupsRead = co_await fetch(
        scope, lastStatus, List::deviceGroups, [&groupList](const QJsonObject &item) {
            // The intake works in two steps: the outer call only parses the item, and the closure
            // it returns does the merge. fetch runs that closure after checking the scope, so
            // decoding never touches the list itself.
            return [&groupList, group = DeviceGroupPayload::fromJson(item)]() mutable {
                const QString name = group.name;
                return groupList.merge(name, std::move(group));
            };
        });
    if (scope.stale())
        co_return;
    QList<DeviceGroupPayload> groups = groupsRead ? groupList.take() : deviceGroups.value();
    // QString compares by code unit, so capitals come before small letters: "Zoo" sorts ahead of
    // "alpha".
    std::sort(groups.begin(), groups.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    KeyedList<UserPayload> userList;
    const bool usersRead =
        co_await fetch(scope, lastStatus, List::users, [&userList](const QJsonObject &item) {
            return [&userList, user = UserPayload::fromJson(item)]() mutable {
                const QString name = user.name;
                return userList.merge(name, std::move(user));
            };
        });
    // Nothing has been assigned yet, so a failure here leaves every list shown before as it was,
    // even if the groups were read well.
    if (scope.stale() || !usersRead)
        co_return;
    KeyedList<Peer> peerList;
    const bool peersRead =
        co_await fetch(scope, lastStatus, List::peers, [&peerList](const QJsonObject &item) {
            return [&peerList, peer = PeerPayload::fromJson(item).toPeer()]() mutable {
                const QString id = peer.id;
                return peerList.merge(id, std::move(peer));
            };
        });
    if (scope.stale() || !peersRead)
        co_return;
    // From here to the end there is no wait, so no other pull or reset can come between the
    // changes to the lists.
    QList<Peer> peers = peerList.take();
    QList<UserPayload> users = userList.take();
    deviceGroups = groups;
    const QString me = m_user ? m_user->userName.value() : QString();
    const auto mine =
        std::find_if(users.begin(), users.end(), [&me](const auto &u) { return u.name == me; });
    // Moves the signed-in user to the front and keeps the order of the rest: ann, bob, me becomes
    // me, ann, bob. The entry is copied before erase, which invalidates the iterator.
    if (mine != users.end() && mine != users.begin()) {
        UserPayload first = *mine;
        users.erase(mine);
        users.prepend(std::move(first));
    }
    this->users = users;
    const QString selected = selectedAccessibleItemName.value();
    const bool listed = std::any_of(users.cbegin(), users.cend(),
                                    [&](const auto &u) { return u.name == selected; }) ||
                        std::any_of(groups.cbegin(), groups.cend(),
                                    [&](const auto &g) { return g.name == selected; });
    // A selected name that is neither a user nor a group any more would select something that no
    // longer exists, so it is cleared.
    if (!listed)
        selectedAccessibleItemName = QString();
    // Online states are carried over by id from the old list, so a refresh does not show known
    // devices as offline. A device new to the list starts offline.
    QSet<QString> online;
    for (const Peer &peer : std::as_const(m_peers)) {
        if (peer.online)
            online.insert(peer.id);
    }
    m_peers = std::move(peers);
    for (Peer &peer : m_peers)
        peer.online = online.contains(peer.id);
    emit peersChanged();
    // When only the groups failed, their message stays up although users and peers were refreshed.
    if (groupsRead)
        groupLoadError = QString();
    callbackPeerUpdate();
}

// Returns true when the list was read to its end or to a cap, false when the pull went stale or
// failed. The caller tells the last two apart by asking the scope.
QCoro::Task<bool> GroupModel::fetch(PullScope scope, int *lastStatus, List list, ItemIntake intake)
{
    WindowContext &context = m_context;
    const QString path = list == List::deviceGroups ? QStringLiteral("/api/device-group/accessible")
                         : list == List::users      ? QStringLiteral("/api/users")
                                                    : QStringLiteral("/api/peers");
    try {
        const QString api = co_await context.bind().mainGetApiServer();
        if (scope.stale())
            co_return false;
        qint64 total = 0;
        qsizetype added = 0;
        int page = 0;
        // With a page size of 100 and a total of 250, pages 1 and 2 reach 100 and 200 and the loop
        // goes on; page 3 reaches 300 and ends it.
        while (true) {
            ++page;
            QUrl url(api + path);
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("current"), QString::number(page));
            query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
            if (list != List::deviceGroups) {
                query.addQueryItem(QStringLiteral("accessible"), QString());
                query.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));
            }
            url.setQuery(query);
            const HttpHeaders headers = getHttpHeaders(scope.token);
            HttpResponse response = co_await get(context, url, headers);
            if (scope.stale())
                co_return false;
            // Recorded before the body is decoded, so that pull still learns of a 401 if the
            // decoding throws.
            const int status = response.statusCode;
            *lastStatus = status;
            // Decoded aside: a page of any size leaves the window responsive.
            const ListPage read = co_await decodeListPage(
                std::move(response.body), status,
                std::min(kMaxListItemsPerPage, kMaxListItems - added), intake);
            if (scope.stale())
                co_return false;
            const QJsonObject &reply = read.reply;
            // The error text is looked at before the status: a reply may carry an error with
            // status 200, and with another status the server's words say more than the bare
            // number.
            if (reply.contains(QStringLiteral("error"))) {
                const QString error = errorValueText(reply.value(QStringLiteral("error")));
                // These two replies to the users list are shown as a translated tip instead of the
                // server's raw text.
                if (list == List::users &&
                    (error == u"Admin required!" ||
                     error.contains(QStringLiteral("ambiguous column name: status"))))
                    throw std::runtime_error(
                        translate(context,
                                  QStringLiteral("upgrade_kalvenor_server_vell_to_{1.1.10}_tip"))
                            .toStdString());
                throw std::runtime_error(error.toStdString());
            }
            if (status != 200)
                throw std::runtime_error(QStringLiteral("HTTP %1").arg(status).toStdString());
            bool pageAdded = false;
            // Items are taken only from a reply that has "total". Without it pageAdded stays
            // false, and the reading ends as a success with what was gathered so far.
            if (reply.contains(QStringLiteral("total"))) {
                if (total == 0)
                    total =
                        json::toInt(reply.value(QStringLiteral("total")), QStringLiteral("total"));
                for (const std::function<bool()> &take : read.items) {
                    if (take()) {
                        pageAdded = true;
                        ++added;
                    }
                }
            }
            if (read.dropped > 0)
                debugPrint(QStringLiteral("the list %1 was cut at %2 items").arg(path).arg(added));
            // A page that adds nothing ends the reading, and so do the page and item caps,
            // whatever "total" claims: a server that miscounts cannot keep the pull going.
            if (qint64(page) * kPageSize >= total || !pageAdded || page >= kMaxPages ||
                added >= kMaxListItems)
                co_return true;
        }
    } catch (const std::exception &e) {
        // A stale pull fails silently, or its error would appear under the account signed in now.
        if (scope.stale())
            co_return false;
        const QString failure = errorText(e);
        debugPrint((list == List::deviceGroups ? QStringLiteral("get accessible device groups: ")
                    : list == List::users      ? QStringLiteral("get accessible users: ")
                                               : QStringLiteral("get accessible peers: ")) +
                   failure);
        // A later list's failure overwrites the message of an earlier one.
        groupLoadError = translate(context, QStringLiteral("pull_group_failed_tip")) +
                         QStringLiteral(": ") + translate(context, failure);
        co_return false;
    }
}

void GroupModel::tryHandlePullError()
{
    // The match ignores case and looks anywhere in the message. When it hits, the lists kept from
    // before are emptied, so a disabled group panel shows no old devices.
    if (groupLoadError.value().toLower().contains(QStringLiteral("disabled"))) {
        users = QList<UserPayload>();
        m_peers.clear();
        emit peersChanged();
        deviceGroups = QList<DeviceGroupPayload>();
    }
}

void GroupModel::saveCache(const QString &token)
{
    QList<OrderedJsonObject> groups;
    for (const DeviceGroupPayload &group : deviceGroups.value())
        groups.append(group.toGroupCacheJson());
    QList<OrderedJsonObject> users;
    for (const UserPayload &user : this->users.value())
        users.append(user.toGroupCacheJson());
    QList<OrderedJsonObject> peers;
    for (const Peer &peer : std::as_const(m_peers))
        peers.append(peer.toGroupCacheJson());
    OrderedJsonObject cache;
    cache.insert(QStringLiteral("access_token"), token)
        .insertRaw(QStringLiteral("device_groups"), orderedJsonArray(groups))
        .insertRaw(QStringLiteral("users"), orderedJsonArray(users))
        .insertRaw(QStringLiteral("peers"), orderedJsonArray(peers));
    // The save outlives this call, so the lambda captures nothing and gets the text by value:
    // captures would die with the temporary lambda while its coroutine is still waiting.
    startTask(
        [](WindowContext &context, QString text) -> QCoro::Task<> {
            try {
                co_await context.bind().mainSaveGroup(text);
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("group save:") + errorText(e));
            }
        }(m_context, QString::fromUtf8(cache.toJson())),
        QStringLiteral("group save: "));
}

QCoro::Task<> GroupModel::loadCache()
{
    if (m_cacheLoadStarted || groupLoading.value() || m_initialized)
        co_return;
    // Set before the first wait, so a second call made during the read returns at once. reset
    // leaves it set, so the cache is tried once per model.
    m_cacheLoadStarted = true;
    QPointer<GroupModel> self(this);
    const QString token = storedAccessToken(m_context);
    if (token.isEmpty())
        co_return;
    try {
        const QString text = co_await m_context.bind().mainLoadGroup();
        // No cache written yet.
        if (!self || groupLoading.value() || text.isEmpty())
            co_return;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw JsonTypeError(error.errorString());
        const QJsonObject cache = doc.object();
        // A missing "access_token" reads as an empty string, which cannot match because an empty
        // token has already returned above.
        if (doc.isNull() || cache.value(QStringLiteral("access_token")).toString() != token)
            co_return;
        // Everything is emptied first, so a list that the cache lacks ends up empty and not left
        // over.
        deviceGroups = QList<DeviceGroupPayload>();
        users = QList<UserPayload>();
        m_peers.clear();
        emit peersChanged();
        // Each list is set once, when read whole: its bindings see one change.
        const QJsonValue groups = cache.value(QStringLiteral("device_groups"));
        if (groups.isArray()) {
            QList<DeviceGroupPayload> read;
            for (const QJsonValue &item : groups.toArray())
                read.append(
                    DeviceGroupPayload{item.toObject().value(QStringLiteral("name")).toString()});
            deviceGroups = std::move(read);
        }
        const QJsonValue cachedUsers = cache.value(QStringLiteral("users"));
        if (cachedUsers.isArray()) {
            QList<UserPayload> read;
            for (const QJsonValue &item : cachedUsers.toArray())
                read.append(UserPayload::fromJson(item.toObject()));
            users = std::move(read);
        }
        const QJsonValue cachedPeers = cache.value(QStringLiteral("peers"));
        if (cachedPeers.isArray()) {
            for (const QJsonValue &item : cachedPeers.toArray()) {
                const QJsonObject object = item.toObject();
                Peer peer = Peer::fromJson(object);
                peer.loginName = json::text(object, QStringLiteral("login_name"));
                // Unlike groups and users, peers go straight into m_peers, so an item that throws
                // leaves those before it in place. The handler below therefore emits peersChanged
                // too.
                m_peers.append(std::move(peer));
            }
            emit peersChanged();
            callbackPeerUpdate();
        }
    } catch (const std::exception &e) {
        if (self) {
            emit peersChanged();
            debugPrint(QStringLiteral("load group cache: ") + errorText(e));
        }
    }
}

QCoro::Task<> GroupModel::reset()
{
    // A pull still waiting belongs to the account that went: it drops what it reads, and
    // the next account's pull starts at once.
    ++m_generation;
    // With the token and groupLoading cleared, the check in pull for a running pull no longer
    // holds the next one back.
    m_pullToken = QString();
    groupLoading = false;
    m_initialized = false;
    groupLoadError = QString();
    deviceGroups = QList<DeviceGroupPayload>();
    users = QList<UserPayload>();
    m_peers.clear();
    emit peersChanged();
    selectedAccessibleItemName = QString();
    // The remote-ID suggestions forget the devices too.
    callbackPeerUpdate();
    // The stored cache is cleared last: this is the one wait here, and the model is already empty
    // when it begins.
    co_await m_context.bind().mainClearGroup();
}

} // namespace kv
