/*
 * Refreshes the cached keyboard mode and trackpad speed from the core and sends pointer moves as
 * JSON text with the held modifiers, each coroutine doing nothing when the session object is
 * already gone.
 */
#include "models/input_model.h"

#include "generated_bridge.h"
#include "models/model.h"
#include "window_context.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace kv {

InputModel::InputModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

QCoro::Task<> InputModel::updateKeyboardMode()
{
    if (!m_parent)
        co_return;
    // The model may be destroyed while the call is awaited, so the result is stored only if it
    // still lives; a failed call leaves the mode empty and so gives "legacy".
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
    // 10 and 1000 are kept, while 9, 1001 or a failed call give 100.
    if (self)
        trackpadSpeed = speed && *speed >= 10 && *speed <= 1000 ? *speed : 100;
}

QCoro::Task<> InputModel::moveMouse(double x, double y)
{
    if (!m_parent || !m_parent->ffiModel().keyboard() ||
        m_parent->connType() == ConnType::viewCamera || !std::isfinite(x) || !std::isfinite(y))
        co_return;
    // Coordinates travel as text, cut toward zero: 12.9 becomes "12" and -3.7 becomes "-3". The
    // clamp keeps the conversion to qint64 defined for huge values.
    auto integer = [](double v) { return QString::number(qint64(std::clamp(v, -1e15, 1e15))); };
    QJsonObject message{{QStringLiteral("x"), integer(x)}, {QStringLiteral("y"), integer(y)}};
    const std::pair<const char *, bool> modifiers[] = {
        {"ctrl", ctrl}, {"shift", shift}, {"alt", alt}, {"command", command}};
    for (const auto &[key, held] : modifiers) {
        // A modifier that is up is left out of the message, not sent as false.
        if (held)
            message.insert(QLatin1String(key), QStringLiteral("true"));
    }
    co_await m_parent->context().bind().sessionSendMouse(
        m_parent->sessionId(),
        QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void InputModel::resetModifiers()
{
    shift = ctrl = alt = command = false;
}

} // namespace kv
