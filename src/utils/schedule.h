// Delayed calls on the window's event loop, through a replaceable scheduler so that code
// with timing rules can be driven by tests without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace kv {

// Runs a call after a delay; dropping the answered handle cancels it.
using Scheduler =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>;

// The event loop's scheduler: a one-shot timer per call.
std::shared_ptr<void> scheduleOnTimer(std::chrono::milliseconds delay, std::function<void()> run);

// Runs work once on the next turn of the event loop, however often it is asked for until
// then; nothing runs once the owner has gone.
class NextTurn {
public:
    NextTurn(QObject *owner, std::function<void()> work)
        : m_owner(owner), m_work(std::move(work))
    {}
    void request();

private:
    QObject *m_owner;
    std::function<void()> m_work;
    bool m_queued = false;
};

} // namespace kv
