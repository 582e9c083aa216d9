#include "models/input_model.h"

#include "generated_bridge.h"
#include "models/model.h"
#include "window_context.h"

namespace kv {

InputModel::InputModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

QCoro::Task<> InputModel::updateKeyboardMode()
{
    if (!m_parent)
        co_return;
    QPointer<InputModel> self(this);
    std::optional<QString> mode;
    try {
        mode = co_await m_parent->context().bind().sessionGetKeyboardMode(m_parent->sessionId());
    } catch (const std::exception &) {
    }
    if (self)
        keyboardMode = mode.value_or(QStringLiteral("legacy"));
}

QCoro::Task<> InputModel::updateTrackpadSpeed()
{
    if (!m_parent)
        co_return;
    QPointer<InputModel> self(this);
    std::optional<int> speed;
    try {
        speed = co_await m_parent->context().bind().sessionGetTrackpadSpeed(m_parent->sessionId());
    } catch (const std::exception &) {
    }
    if (self)
        trackpadSpeed = speed && *speed >= 10 && *speed <= 1000 ? *speed : 100;
}

void InputModel::resetModifiers()
{
    shift = ctrl = alt = command = false;
}

} // namespace kv
