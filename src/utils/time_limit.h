// Waiting for asynchronous work with a limit on the time.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <stdexcept>

namespace kv {

// The time ran out.
class TimeLimitError : public std::runtime_error {
public:
    explicit TimeLimitError(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Waits for task at most limit; throws TimeLimitError with timeoutText when the time runs
// out (the task still runs to its end, unheard), and the task's own failure otherwise.
QCoro::Task<> withTimeLimit(QCoro::Task<> task, std::chrono::milliseconds limit,
                            QString timeoutText);

} // namespace kv
