// The light or dark look of the windows' frames, where the platform allows: under X11 the
// window manager reads each window's "_GTK_THEME_VARIANT" property ("light" or "dark").
// Elsewhere (offscreen, Wayland) nothing happens.
#pragma once

class QWidget;

namespace kv {

// Gives every top-level window that has a native window the look.
void applyWindowFrameTheme(bool dark);
// Gives one window the look.
void applyWindowFrameTheme(QWidget *window, bool dark);

// Whether the see-through parts of a translucent top-level window show what lies behind it.
// Under X11 only while a compositing manager runs (else they show black); elsewhere yes.
bool translucentWindowsShow();

} // namespace kv
