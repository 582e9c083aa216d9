// The entry point's start-up sequences: the dispatch on the launch arguments, the core
// start-up of every window, and the four window kinds (main window, session window,
// connection manager, install page).
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace kv {

class WindowContext;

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

} // namespace kv
