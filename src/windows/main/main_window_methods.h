// The main window's answers to the named methods that the session windows call on it:
// bringing the main window to the front, its screen and the screen list, rebuilding it, the
// shown and hidden session windows, connecting, moving a tab to a window of its own, opening
// one monitor in a further window and the other remote windows' coordinates.
#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

// A call whose argument has the wrong form ("connect" without an id, "show" or "hide" without
// a window id, "open_monitor_session" with a text that is not its JSON object) fails with
// std::invalid_argument, which reaches the calling window as the call's error; nothing else
// changes.
QCoro::Task<QVariant> mainWindowMethod(WindowContext &context, int fromWindowId, QString method,
                                       QVariant argument);

// Installs mainWindowMethod as the main window's receiver of inter-window methods.
void installMainWindowMethodHandler(WindowContext &context);

} // namespace kv
