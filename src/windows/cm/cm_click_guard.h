// The connection manager's guard against the remote user's input: a press on the window
// counts only when the remote user did not click at the same time, unless the local user
// allows the remote user to operate the window.
#pragma once

#include "models/window/option_helpers.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace kv {

class WindowContext;

// Whether the remote user may operate the connection manager (the local option
// "allow-remote-cm-modification" is "Y"): then nothing is blocked and no click is checked.
bool allowRemoteCMModification(WindowContext &context);

// Runs callback unless the press coincides with a click the remote user of connection id
// injected: 120 ms after asking the core for that connection's latest click, the press
// counts only when it came more than 120 ms after that click.
QCoro::Task<> checkClickTime(WindowContext &context, int id, std::function<void()> callback,
                             WallClock clock = systemWallClock);

} // namespace kv
