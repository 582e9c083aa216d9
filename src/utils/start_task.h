// Starting asynchronous work that nobody awaits: a task dropped after its start would lose
// its failure without a trace. startTask keeps it running and logs the failure with a
// lead-in of the caller's ("load ab cache: ").
#pragma once

#include "binding_error.h"
#include "utils/debug_log.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

namespace kv {

namespace detail {

template <typename T> QCoro::Task<> logFailureOf(QCoro::Task<T> task, QString leadIn)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debugPrint(leadIn + failureLogText(error));
    } catch (...) {
        debugPrint(leadIn + QStringLiteral("unknown error"));
    }
}

} // namespace detail

// Runs the task to its end without awaiting it here; a failure is logged as leadIn followed
// by the error.
template <typename T> void startTask(QCoro::Task<T> task, const QString &leadIn)
{
    // The only place where a task is let go: the logging task ends by itself.
    static_cast<void>(detail::logFailureOf(std::move(task), leadIn));
}

} // namespace kv
