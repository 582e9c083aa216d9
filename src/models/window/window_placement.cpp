/*
 * Sets a window's frame flush with the top right corner of an area, and fills in the options of a
 * window with a hidden title bar.
 */
#include "models/window/window_placement.h"

#include <QPoint>

namespace kv {

void topRight(const QRect &area, QSize size, WindowManager &wm)
{
    // QRect::right() is left + width - 1, hence the + 1: an area spanning x 0 to 1919 and a width
    // of 300 give x = 1620.
    wm.setFrame(QRect(QPoint(area.right() - size.width() + 1, area.top()), size));
}

WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow, std::optional<QSize> size,
                                             bool center, std::optional<bool> alwaysOnTop)
{
    WindowOptions options;
    options.size = size;
    options.center = center;
    options.alwaysOnTop = alwaysOnTop;
    options.transparentBackground = !isMainWindow;
    options.skipTaskbar = false;
    options.hiddenTitleBar = true;
    return options;
}

} // namespace kv
