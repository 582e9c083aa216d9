#include "utils/event_loop.h"
#include "utils/start_task.h"

namespace kv {

namespace {
// Each run is its own task: the ticks come at the period whatever the runs take.
QCoro::Task<> runDetached(std::function<QCoro::Task<>()> callback)
{
    co_await callback();
}
} // namespace

QTimer *periodicImmediate(std::chrono::milliseconds period, std::function<QCoro::Task<>()> callback,
                          QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setInterval(period);
    QObject::connect(timer, &QTimer::timeout, timer, [callback] {
        startTask(runDetached(callback), QStringLiteral("periodic run: "));
    });
    QTimer::singleShot(
        0, [callback] { startTask(runDetached(callback), QStringLiteral("periodic run: ")); });
    timer->start();
    return timer;
}

} // namespace kv
