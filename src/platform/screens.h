// The screens of the display: each with its full frame, the part windows may use (the
// visible frame) and its scale factor, in the order the toolkit lists them. Tests replace
// the list with screens of their own.
#pragma once

#include <QList>
#include <QRectF>

#include <functional>
#include <optional>

class QWidget;

namespace kv {

struct ScreenInfo {
    QRectF frame;
    QRectF visibleFrame;
    double scaleFactor = 1.0;
};

using ScreenListProvider = std::function<QList<ScreenInfo>()>;

// The toolkit's screens, or the replacement's.
QList<ScreenInfo> screenList();
// The screen that shows the widget's window (the one holding its centre), or none when the
// window is on no screen.
std::optional<ScreenInfo> screenOf(const QWidget *window);

// Replaces the toolkit's screens (tests); an empty provider restores them.
void setScreenListProvider(ScreenListProvider provider);

} // namespace kv
