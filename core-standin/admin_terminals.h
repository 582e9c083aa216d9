// Which terminal windows ask for an administrator's terminal session. A terminal window
// started while IS_TERMINAL_ADMIN is "Y" opens its session as administrator: the
// dispatcher notes each window's start at the call (dispatch.h), and a terminal session
// started on that window's stream port reads it (session_sim.h).
#pragma once

#include <QString>

#include <cstdint>

namespace standin {

// A window started its global event stream (at the call, on the caller's thread).
void noteWindowStart(int64_t port, const QString &appType);
// Whether the terminal session started on that stream port is an administrator's.
bool isAdminTerminalPort(int64_t port);

} // namespace standin
