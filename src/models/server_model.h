// ServerModel: the incoming-session side of the global FFI.
#pragma once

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

signals:
    void changed();

private:
    WindowContext &m_context;
    QPointer<FFI> m_ffi;
    bool m_hideCm = false;
    bool m_isStart = false;
};

} // namespace kv
