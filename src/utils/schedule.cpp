/*
 * Defers calls through one-shot timers, cancelled by a dropped handle or merged while one is
 * pending.
 */
#include "utils/schedule.h"

#include <QTimer>

namespace kv {

std::shared_ptr<void> scheduleOnTimer(std::chrono::milliseconds delay, std::function<void()> run)
{
    auto pending = std::make_shared<bool>(true);
    QTimer::singleShot(delay, [alive = std::weak_ptr<bool>(pending), run = std::move(run)] {
        if (alive.lock())
            run();
    });
    return pending;
}

void NextTurn::request()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, m_owner, [this] {
        // Cleared before the work runs, so that a request made from within it queues another turn.
        m_queued = false;
        m_work();
    });
}

} // namespace kv
