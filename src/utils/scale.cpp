#include "utils/scale.h"

#include "generated_bridge.h"
#include "window_context.h"

#include <algorithm>

namespace kv {

int clampCustomScalePercent(int percent)
{
    return std::clamp(percent, kMinCustomScalePercent, kMaxCustomScalePercent);
}

int parseCustomScalePercent(const std::optional<QString> &text)
{
    int percent = 100;
    if (text) {
        bool ok = false;
        const int parsed = text->toInt(&ok, 10);
        if (ok)
            percent = parsed;
    }
    return clampCustomScalePercent(percent);
}

double percentToScale(int percent)
{
    return clampCustomScalePercent(percent) / 100.0;
}

QCoro::Task<int> getSessionCustomScalePercent(WindowContext &context, QUuid sessionId)
{
    const QString key = QStringLiteral("custom_scale_percent");
    const std::optional<QString> value =
        co_await context.bind().sessionGetQueltOption(sessionId, key);
    co_return parseCustomScalePercent(value);
}

QCoro::Task<double> getSessionCustomScale(WindowContext &context, QUuid sessionId)
{
    const int percent = co_await getSessionCustomScalePercent(context, sessionId);
    co_return percentToScale(percent);
}

} // namespace kv
