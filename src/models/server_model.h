// ServerModel: the incoming-session side of the global FFI.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kv {

class FFI;
class WindowContext;

class ServerModel : public QObject {
    Q_OBJECT

public:
    ServerModel(WindowContext &context, FFI &ffi, QObject *parent = nullptr);

    // While on, the connection-manager window is never shown.
    bool hideCm() const { return m_hideCm; }
    void setHideCm(bool hide) { m_hideCm = hide; }
    bool isStart() const { return m_isStart; }

    // Starts the incoming-session service: this window's FfiModel becomes the receiver of
    // global events no handler takes, then the core starts its service.
    QCoro::Task<> startService();

    // Whether the connection manager offers elevation to the peer.
    bool showElevation() const { return m_showElevation; }
    void setShowElevation(bool show);
    // The connection manager's client events; its views hear them through clientEvent.
    void addConnection(const QJsonObject &evt)
    {
        emit clientEvent(QStringLiteral("add_connection"), evt);
    }
    void onClientRemove(const QJsonObject &evt)
    {
        emit clientEvent(QStringLiteral("on_client_remove"), evt);
    }
    void updateVoiceCallState(const QJsonObject &evt)
    {
        emit clientEvent(QStringLiteral("update_voice_call_state"), evt);
    }

signals:
    void changed();
    void clientEvent(const QString &name, const QJsonObject &evt);

private:
    WindowContext &m_context;
    QPointer<FFI> m_ffi;
    bool m_hideCm = false;
    bool m_isStart = false;
    bool m_showElevation = false;
};

} // namespace kv
