// The text that tells the user an action failed, for the place where the action shows its
// answers (a dialog's message, a toast).
#pragma once

#include <QString>

#include <exception>

namespace kv {

class WindowContext;

// The translated lead-in ("Failed to store the whitelist"), ": " and the reason as the core
// gave it (its message, untranslated: outside text), or the bridge's when the call itself
// broke. Made with composeText, so a change of language translates the lead-in anew.
QString failureText(WindowContext &context, const QString &leadIn, const std::exception &error);

} // namespace kv
