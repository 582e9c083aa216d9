// GroupModel: what the account server lets the signed-in user reach beyond the address
// books: the accessible device groups, users and devices, pulled page by page, cached in the
// core so that they show before the first pull of a run, and the accessible-devices panel's
// selection and search text.
#pragma once

#include "models/accounts/kvos.h"
#include "models/accounts/pull_scope.h"
#include "models/peers/peer_model.h"
#include "utils/http_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>

namespace kv {

class UserModel;
class WindowContext;
struct UserFollower;

class GroupModel : public QObject {
    Q_OBJECT

public:
    // At most this many pages of 100 are read per list, whatever "total" says.
    static constexpr int kMaxPages = 1000;
    static constexpr int kPageSize = 100;

    GroupModel(WindowContext &context, QObject *parent = nullptr);
    // The account model whose user the lists belong to (set by the FFI that owns both).
    void setUserModel(UserModel *user) { m_user = user; }
    // What the account model runs after a change of user: a forced pull, and the reset.
    UserFollower asUserFollower();

    QProperty<bool> groupLoading{false};
    QProperty<QString> groupLoadError;
    QProperty<QList<DeviceGroupPayload>> deviceGroups;
    QProperty<QList<UserPayload>> users;
    QProperty<bool> isSelectedDeviceGroup{false};
    QProperty<QString> selectedAccessibleItemName;
    QProperty<QString> searchAccessibleItemNameText;

    // The accessible devices; peersModel shows these very records. peersChanged follows
    // every replacement.
    QList<Peer> &peers() { return m_peers; }
    Peers &peersModel() { return *m_peersModel; }

    bool initialized() const { return m_initialized; }
    bool cacheLoadStarted() const { return m_cacheLoadStarted; }
    int lastStatusCode() const { return m_lastStatusCode; }

    // One listener under the key "AllPeersLoader", replaced by a later one.
    void addPeerUpdateListener(std::function<void()> listener);
    void removePeerUpdateListener();

    // Pulls the three lists unless the panel is disabled, nobody is signed in, a pull for the
    // same token runs, the account has a network error, or (force false) a pull already
    // completed. A pull for another token takes over from the running one, which then drops
    // its results.
    QCoro::Task<> pull(bool force = true);
    // Shows the core's cache, once per run, when it was written for the stored token.
    QCoro::Task<> loadCache();
    // Forgets the lists and the selection, clears the core's cache, and ends the running pull
    // (its results are dropped).
    QCoro::Task<> reset();

signals:
    void peersChanged();

private:
    enum class List { deviceGroups, users, peers };

    // lastStatus: the status of each reply.
    QCoro::Task<> pullLists(PullScope scope, int *lastStatus);
    // Reads one list page by page through intake, at most kMaxListItems, each page decoded
    // and converted off the window's thread; false on failure (printed and put into
    // groupLoadError) and when the scope went stale.
    QCoro::Task<bool> fetch(PullScope scope, int *lastStatus, List list, ItemIntake intake);
    void tryHandlePullError();
    // Writes the lists to the core's cache, valid for token.
    void saveCache(const QString &token);
    void callbackPeerUpdate();

    WindowContext &m_context;
    QPointer<UserModel> m_user;
    QList<Peer> m_peers;
    Peers *m_peersModel;
    bool m_initialized = false;
    bool m_cacheLoadStarted = false;
    int m_lastStatusCode = 200;
    // Counts the pulls and resets: a pull whose count is not the last one is stale.
    quint64 m_generation = 0;
    // The token of the pull that runs (groupLoading).
    QString m_pullToken;
    std::map<QString, std::function<void()>> m_peerUpdateListeners;
};

} // namespace kv
