// The time of a window's last privacy-mode toggle. Switching privacy mode makes the peer send
// its image anew; for a few seconds after a toggle that image is not a new start of the
// session, and the dialogs the toggle brought up stay.
#pragma once

#include <QDateTime>

#include <chrono>

namespace kv {

class WindowContext;

inline constexpr std::chrono::milliseconds kPrivacyToggleSettleTime{3000};

// The window's time of the last privacy-mode toggle (long past at start).
QDateTime &togglePrivacyModeTime(WindowContext &context);

// Whether more than kPrivacyToggleSettleTime passed between the last toggle and now.
bool privacyToggleSettled(WindowContext &context,
                          const QDateTime &now = QDateTime::currentDateTime());

} // namespace kv
