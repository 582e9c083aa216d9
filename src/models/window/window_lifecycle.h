// Showing, hiding and closing windows: the connection manager's window, which shows at the
// top right of the screen while it has clients; the main window's end of the run once no
// window shows; the close of every window of the process. Every window's start registers
// these as the window control the models ask (models/window_control.h).
#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

// Shows or hides the connection manager's window: at its start-up (isStartup) with its
// window options, later only once that start-up placed it and when it is not so already.
QCoro::Task<> showCmWindow(WindowContext &context, bool isStartup = false);
QCoro::Task<> hideCmWindow(WindowContext &context, bool isStartup = false);

// The main window's listener of the set of shown windows: an empty set ends the run.
QCoro::Task<> onActiveWindowChanged(WindowContext &context);

// Closes every window of the process: the session windows first, and once they have
// closed, this window as the user would. The main window closing ends the run.
QCoro::Task<> closeAllWindows(QPointer<WindowContext> alive);

// Puts the window control over these functions in the window's registry.
void registerWindowControl(WindowContext &context);

} // namespace kv
