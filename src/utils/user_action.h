// What a user's click or key starts runs through runUserAction: a core call that fails there
// (a synchronous call throws its BindingError) must not end the program from inside an
// event handler. The failure is logged as one line and the action stops at the failing
// call, so the view keeps what the action had not changed yet: an action changes its view
// only after the core calls it depends on have answered.
// Asynchronous calls that nobody awaits go through startTask (utils/start_task.h).
#pragma once

#include "binding_error.h"
#include "utils/debug_log.h"

#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kv {

// Logs a failure as leadIn followed by the error, on one line.
inline void logFailure(const QString &leadIn, std::exception_ptr failure) noexcept
{
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception &error) {
        debugPrint(leadIn + failureLogText(error).simplified());
    } catch (...) {
        debugPrint(leadIn + QStringLiteral("unknown error"));
    }
}

// Runs action(); true when it ran to its end. A failure is logged as leadIn followed by the
// error, on one line.
template <typename Action> bool runUserAction(const QString &leadIn, Action &&action) noexcept
{
    try {
        std::forward<Action>(action)();
        return true;
    } catch (...) {
        logFailure(leadIn, std::current_exception());
    }
    return false;
}

// A value that a user action reads from the core: the read's result, or nothing (logged as
// above) when it failed.
template <typename Read>
auto readForUserAction(const QString &leadIn, Read &&read) noexcept
    -> std::optional<std::decay_t<decltype(read())>>
{
    std::optional<std::decay_t<decltype(read())>> value;
    runUserAction(leadIn, [&] { value = std::forward<Read>(read)(); });
    return value;
}

} // namespace kv
