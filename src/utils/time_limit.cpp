#include "utils/time_limit.h"

#include "bridge/run_later.h"
#include "utils/start_task.h"

#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kv {

namespace {

// What the waiting coroutine learns: the task ended (with its failure, if any) or the time
// ran out, whichever came first. It resumes through runLater, so that it also resumes when
// the application ends before its loop turns again.
struct Outcome {
    bool settled = false;
    bool timedOut = false;
    std::optional<QString> error;
    std::coroutine_handle<> waiter;

    void settle()
    {
        settled = true;
        if (std::coroutine_handle<> handle = std::exchange(waiter, {}))
            runLater([handle] { handle.resume(); });
    }
};

struct Wait {
    std::shared_ptr<Outcome> outcome;
    bool await_ready() const noexcept { return outcome->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { outcome->waiter = handle; }
    void await_resume() const noexcept {}
};

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    std::optional<QString> error;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (outcome->settled)
        co_return;
    outcome->error = error;
    outcome->settle();
}

} // namespace

QCoro::Task<> withTimeLimit(QCoro::Task<> task, std::chrono::milliseconds limit,
                            QString timeoutText)
{
    auto outcome = std::make_shared<Outcome>();
    startTask(runInto(std::move(task), outcome), QStringLiteral("timed task: "));
    QTimer::singleShot(limit, [outcome] {
        if (outcome->settled)
            return;
        outcome->timedOut = true;
        outcome->settle();
    });
    Wait wait{outcome};
    co_await wait;
    if (outcome->timedOut)
        throw TimeLimitError(timeoutText);
    if (outcome->error)
        throw std::runtime_error(outcome->error->toStdString());
}

} // namespace kv
