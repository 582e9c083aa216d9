/*
 * Starts the incoming-session service in two awaited steps, and keeps flags that announce their
 * changes through changed.
 */
#include "models/server_model.h"

#include "models/model.h"
#include "window_context.h"

#include "generated_bridge.h"

namespace kv {

ServerModel::ServerModel(WindowContext &context, FFI &ffi, QObject *parent)
    : QObject(parent), m_context(context), m_ffi(&ffi)
{}

QCoro::Task<> ServerModel::startService()
{
    QPointer<ServerModel> self(this);
    WindowContext &context = m_context;
    m_isStart = true;
    emit changed();
    if (m_ffi) {
        m_ffi->ffiModel().updateEventListener(m_ffi->sessionId(), QString());
        co_await m_ffi->invokeMethod(QStringLiteral("start_service"));
    }
    // The model may be destroyed during the await, which turns self null; after it, no member may
    // be touched, hence the local context reference.
    if (!self)
        co_return;
    co_await context.bind().mainStartService();
}

void ServerModel::setShowElevation(bool show)
{
    if (show != m_showElevation) {
        m_showElevation = show;
        emit changed();
    }
}

} // namespace kv
