// The custom scale of a remote session's view: the zoom of its custom view style, kept as
// the UI-only session option "custom_scale_percent".
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class WindowScope;

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;

int clampCustomScalePercent(int percent);
// The text as a decimal integer, 100 when it is none, empty or not an integer; clamped.
int parseCustomScalePercent(const std::optional<QString> &text);
// The clamped percent as a factor: 5 % to 1000 % give 0.05 to 10.0.
double percentToScale(int percent);

QCoro::Task<int> getSessionCustomScalePercent(WindowScope &context, QUuid sessionId);
QCoro::Task<double> getSessionCustomScale(WindowScope &context, QUuid sessionId);

} // namespace kv
