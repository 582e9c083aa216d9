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

QCoro::Task<QVariant> mainWindowMethod(WindowContext &context, int fromWindowId, QString method,
                                       QVariant argument);

// Installs mainWindowMethod as the main window's receiver of inter-window methods.
void installMainWindowMethodHandler(WindowContext &context);

} // namespace kv
