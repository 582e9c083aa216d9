// FFI: the container of a remote session's models and, created without a session id, the
// window's global session object that serves everything not tied to one session.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

class AbModel;
class GroupModel;
class OverlayDialogManager;
class PeerTabModel;
class Peers;
class ServerModel;
class UserModel;
class WindowContext;
class FFI;

// The session's state, and the dispatcher of its events.
class FfiModel : public QObject {
    Q_OBJECT

public:
    FfiModel(WindowContext &context, FFI &parent);

    // Makes this model's dispatcher the receiver of the window's global events that no
    // handler takes; the last call in a window wins.
    void updateEventListener(const QUuid &sessionId, const QString &peerId);

    // Handles one event by its "name".
    QCoro::Task<> handleEvent(QJsonObject event);
    // A link passed on by another process of the program, or "close" to end them all.
    QCoro::Task<> onUrlSchemeReceived(QJsonObject event);

    // Shows a session's message box. With retry, the box offers Reconnect counting down the
    // current retry delay, an automatic reconnect follows after that delay and the delay
    // doubles; without, the delay goes back to 1 s. A pending automatic reconnect is
    // cancelled in both cases.
    void showMsgBox(const QUuid &sessionId, const QString &type, const QString &title,
                    const QString &text, const QString &link, bool retry,
                    OverlayDialogManager &dialogManager,
                    std::optional<bool> hasCancel = std::nullopt);
    // Asks the core to reconnect the session, cancels a pending automatic reconnect and
    // shows "Connecting..." until the session answers; cancelling it closes the connection.
    void reconnect(OverlayDialogManager &dialogManager, const QUuid &sessionId, bool forceRelay);
    // The delay before the next automatic reconnect, in seconds.
    qint64 reconnectDelaySeconds() const { return m_reconnects; }

    // Runs a call after a delay; dropping the answered handle cancels it. Replaceable so
    // that tests control time.
    using Scheduler =
        std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>;
    void setReconnectScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

signals:
    // Every event this model received, handled or not.
    void eventReceived(const QJsonObject &event);

private:
    WindowContext &m_context;
    QPointer<FFI> m_parent;
    qint64 m_reconnects = 1;
    std::shared_ptr<void> m_reconnectTimer;
    Scheduler m_schedule;
};

class FFI : public QObject {
    Q_OBJECT

public:
    // Without a session id: the window's global FFI.
    explicit FFI(WindowContext &context, std::optional<QUuid> sessionId = std::nullopt,
                 QObject *parent = nullptr);
    ~FFI() override;

    const QUuid &sessionId() const { return m_sessionId; }

    FfiModel &ffiModel() { return *m_ffiModel; }
    ServerModel &serverModel() { return *m_serverModel; }
    PeerTabModel &peerTabModel() { return *m_peerTabModel; }
    AbModel &abModel() { return *m_abModel; }
    GroupModel &groupModel() { return *m_groupModel; }
    UserModel &userModel() { return *m_userModel; }
    Peers &recentPeers() { return *m_recentPeers; }
    Peers &favoritePeers() { return *m_favoritePeers; }
    Peers &lanPeers() { return *m_lanPeers; }
    // The dialogs of this session, or of the window when this is the global FFI.
    OverlayDialogManager &dialogManager() { return *m_dialogManager; }

    // Native method calls are not offered on this platform: false.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

private:
    WindowContext &m_context;
    QUuid m_sessionId;
    FfiModel *m_ffiModel;
    ServerModel *m_serverModel;
    PeerTabModel *m_peerTabModel;
    AbModel *m_abModel;
    GroupModel *m_groupModel;
    UserModel *m_userModel;
    Peers *m_recentPeers;
    Peers *m_favoritePeers;
    Peers *m_lanPeers;
    OverlayDialogManager *m_dialogManager;
};

// What closes a session tab: the window's tab controller registers one in the shared
// registry.
struct ConnectionCloser {
    // Closes the tab whose key is the peer id, or the selected tab without one.
    std::function<void(const std::optional<QString> &peerId)> closeBy;
};

// Closes the session tab of that peer id, or the selected tab; nothing when the window
// has no tab controller.
void closeConnection(WindowContext &context, std::optional<QString> peerId = std::nullopt);

} // namespace kv
