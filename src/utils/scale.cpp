/*
 * Turns a session's stored zoom text into a percent and then a factor. One coroutine awaits the
 * text from the core and parses it, the other divides that result by 100, and both results stay
 * within the allowed range.
 */
#include "utils/scale.h"

#include "generated_bridge.h"
#include "utils/window_scope.h"

#include <algorithm>

namespace kv {

int clampCustomScalePercent(int percent)
{
    return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent);
}

int parseCustomScalePercent(const std::optional<QString> &text)
{
    if (!text)
        return 100;
    // Parsed wider than the range, so that an integer beyond an int's reach still clamps
    // rather than counting as no integer.
    bool ok = false;
    const qint64 parsed = text->toLongLong(&ok, 10);
    // A number too long even for 64 bits fails the conversion and gives 100, not the maximum.
    if (!ok)
        return 100;
    // Clamped before it narrows to int: "5000000000" gives 1000 and "-3" gives 5.
    return int(std::clamp<qint64>(parsed, kMinCustomScalePercent, kMaxCustomScalePercent));
}

double percentToScale(int percent)
{
    return clampCustomScalePercent(percent) / 100.0;
}

QCoro::Task<int> getSessionCustomScalePercent(WindowScope &context, QUuid sessionId)
{
    const QString key = QStringLiteral("custom_scale_percent");
    const std::optional<QString> value =
        co_await context.bind().sessionGetQueltOption(sessionId, key);
    co_return parseCustomScalePercent(value);
}

QCoro::Task<double> getSessionCustomScale(WindowScope &context, QUuid sessionId)
{
    const int percent = co_await getSessionCustomScalePercent(context, sessionId);
    co_return percentToScale(percent);
}

} // namespace kv
