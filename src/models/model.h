// FFI: the container of a remote session's models and, created without a session id, the
// window's global session object that serves everything not tied to one session.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kv {

class AbModel;
class GroupModel;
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

signals:
    // Every event this model received, handled or not.
    void eventReceived(const QJsonObject &event);

private:
    WindowContext &m_context;
    QPointer<FFI> m_parent;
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
};

} // namespace kv
