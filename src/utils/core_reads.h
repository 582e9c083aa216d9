// Synchronous reads of the core that a view or a start-up step needs in order to go on: the
// core may fail any call, and such a read then takes its default instead of stopping what
// called it. The failure is logged once per window and read (the operation and its key), not
// once per caller or per poll.
#pragma once

#include "utils/debug_log.h"
#include "utils/window_scope.h"

#include <QString>

#include <exception>
#include <utility>

namespace kv {

namespace detail {
void logFailedRead(WindowScope &context, const QString &what, const QString &error);
// The same for a failure, naming the core operation that failed unless what names it.
void logFailedRead(WindowScope &context, const QString &what, const std::exception &error);
} // namespace detail

// read(bind) answered, or fallback when the window has no core or the core fails the read.
// what names the read in the log ("mainGetLocalOption theme").
template <typename T, typename Read>
T readOr(WindowScope &context, const QString &what, T fallback, Read &&read) noexcept
{
    if (!context.hasBind()) {
        detail::logFailedRead(context, what, QStringLiteral("the window has no core"));
        return fallback;
    }
    try {
        return std::forward<Read>(read)(context.bind());
    } catch (const std::exception &error) {
        detail::logFailedRead(context, what, error);
    } catch (...) {
        detail::logFailedRead(context, what, QStringLiteral("unknown error"));
    }
    return fallback;
}

// The core's option readers and build flags with their defaults: "" for an option (the key
// family's default), false for a flag (a plain build), false for "fixed" and "installed".
QString localOption(WindowScope &context, const QString &key);
QString optionSync(WindowScope &context, const QString &key);
QString buildinOption(WindowScope &context, const QString &key);
QString localQueltOption(WindowScope &context, const QString &key);
QString userDefaultOption(WindowScope &context, const QString &key);
QString peerOptionSync(WindowScope &context, const QString &peerId, const QString &key);
QString peerQueltOptionSync(WindowScope &context, const QString &peerId, const QString &key);
bool optionFixed(WindowScope &context, const QString &key);
bool isIncomingOnly(WindowScope &context);
bool isOutgoingOnly(WindowScope &context);
bool isDisableSettings(WindowScope &context);
bool isDisableAccount(WindowScope &context);
bool isDisableAb(WindowScope &context);
bool isDisableGroupPanel(WindowScope &context);
bool isInstalled(WindowScope &context);
// The system's double-click interval in milliseconds, 500 while the core cannot tell.
int doubleClickTime(WindowScope &context);

} // namespace kv
