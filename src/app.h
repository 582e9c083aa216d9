// The entry point's start-up sequences: the dispatch on the launch arguments, the core
// start-up of every window, and the four window kinds (main window, session window,
// connection manager, install page), with the showing and hiding of the connection-manager
// window and the end of the run.
#pragma once

#include "consts.h"
#include "platform/window_manager.h"

#include <QPointer>
#include <QSize>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kv {

class WindowContext;
class WindowManager;

// The program's start: session windows become further windows of this process, each with
// a context of its own, and the window kind the launch arguments (without the program's
// name) name starts. Answers the first window's context, which the caller keeps.
std::shared_ptr<WindowContext> startProgram(const QStringList &args);

// Reads the launch arguments (without the program's name), records the launch values in
// the context and runs the start-up of the window kind they name.
QCoro::Task<> runMain(std::shared_ptr<WindowContext> context, QStringList args);

// The core start-up of every window: PlatformFFI.init, the global FFI, the shell's event
// handlers, the window theme told to the host.
QCoro::Task<> initEnv(WindowContext &context, QString appType);
QCoro::Task<> initGlobalFFI(WindowContext &context);
// The main window's software-update check (none in a custom client).
void checkUpdate(WindowContext &context);

// Gives the window the size, placed at the top right corner of area.
void topRight(const QRect &area, QSize size, WindowManager &wm);
QCoro::Task<> showCmWindow(WindowContext &context, bool isStartup = false);
QCoro::Task<> hideCmWindow(WindowContext &context, bool isStartup = false);

// The main window's listener of the set of shown windows: an empty set ends the run.
QCoro::Task<> onActiveWindowChanged(WindowContext &context);

WindowOptions getHiddenTitleBarWindowOptions(bool isMainWindow = false,
                                             std::optional<QSize> size = std::nullopt,
                                             bool center = false,
                                             std::optional<bool> alwaysOnTop = std::nullopt);

// Closes every window of the process: the session windows first, and once they have
// closed, this window as the user would. The main window closing ends the run.
QCoro::Task<> closeAllWindows(QPointer<WindowContext> alive);

} // namespace kv
