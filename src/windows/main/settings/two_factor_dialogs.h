// Two-factor authentication of incoming connections (set up with a QR code and a verified
// code, or switched off) and the notification bot (its token verified by the core).
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

// The secret of a provisioning URL: the text of the first "secret=" that is followed by
// something, up to the next "&" or the end; none without one.
std::optional<QString> secretOfProvisioningUrl(const QString &url);

// Switches two-factor authentication off when it is on (the option "2fa" is emptied, then
// every trusted device removed); otherwise opens the set-up dialog. onChanged runs after it
// was switched off or set up.
QCoro::Task<> change2fa(WindowContext &context, std::function<void()> onChanged = {});

// Switches the notification bot off when it is set up; otherwise opens its dialog.
QCoro::Task<> changeBot(WindowContext &context, std::function<void()> onChanged = {});

} // namespace kv
