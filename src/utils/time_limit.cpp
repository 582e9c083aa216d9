#include "utils/time_limit.h"

#include "utils/completer.h"

#include <QTimer>

#include <memory>

namespace kv {

namespace {

// The outcome: true when the task ended, false when the time ran out first.
using Outcome = Completer<bool>;

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
        outcome->complete(true);
    } catch (const std::exception &error) {
        outcome->fail(QString::fromUtf8(error.what()));
    } catch (...) {
        outcome->fail(QStringLiteral("unknown error"));
    }
}

} // namespace

QCoro::Task<> withTimeLimit(QCoro::Task<> task, std::chrono::milliseconds limit,
                            QString timeoutText)
{
    auto outcome = std::make_shared<Outcome>();
    runInto(std::move(task), outcome);
    QTimer::singleShot(limit, [outcome] { outcome->complete(false); });
    bool ended = false;
    try {
        ended = co_await Outcome::wait(outcome);
    } catch (const CompleterError &error) {
        throw std::runtime_error(error.what());
    }
    if (!ended)
        throw TimeLimitError(timeoutText);
}

} // namespace kv
