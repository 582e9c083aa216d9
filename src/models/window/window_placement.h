// Where a window goes and how it is framed: a frame at the top right corner of an area, and
// the options of a window that draws its own title bar.
#pragma once

#include "platform/window_manager.h"

#include <QRect>
#include <QSize>

#include <optional>

namespace kv {

// Gives the window the size, placed at the top right corner of area.
void topRight(const QRect &area, QSize size, WindowManager &wm);

// The options of a window with a hidden title bar: transparent unless it is the main window,
// shown in the task bar.
WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow = false,
                                             std::optional<QSize> size = std::nullopt,
                                             bool center = false,
                                             std::optional<bool> alwaysOnTop = std::nullopt);

} // namespace kv
