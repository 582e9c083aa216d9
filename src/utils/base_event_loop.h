// BaseEventLoop: a queue of asynchronous events that a 100 ms timer consumes strictly one
// after another, on the window's UI thread. At most one event of a queue is being consumed
// at a time, also while consuming waits (for a user's answer in a dialog, for example).
#pragma once

#include "utils/start_task.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

// An event of a BaseEventLoop: its type, its data, and the callback that handles it.
template <typename EventType, typename Data> class BaseEvent {
public:
    using Callback = std::function<QCoro::Task<>(Data data)>;

    BaseEvent(EventType type, Data data) : type(std::move(type)), data(std::move(data)) {}
    virtual ~BaseEvent() = default;

    EventType type;
    Data data;

    // The callback for the type; none when the event can no longer be handled.
    virtual std::optional<Callback> findCallback(const EventType &type) = 0;

    // Runs the event's callback with its data and waits for it; does nothing without one.
    QCoro::Task<> consume()
    {
        std::optional<Callback> callback = findCallback(type);
        if (!callback)
            co_return;
        co_await (*callback)(data);
    }
};

template <typename EventType, typename Data> class BaseEventLoop : public QObject {
public:
    using Event = BaseEvent<EventType, Data>;

    static constexpr std::chrono::milliseconds kPeriod{100};

    explicit BaseEventLoop(QObject *parent = nullptr) : QObject(parent) {}

    // Appends an event at the end of the queue.
    void pushEvent(std::shared_ptr<Event> event) { m_events.append(std::move(event)); }
    const QList<std::shared_ptr<Event>> &events() const { return m_events; }

    // Starts the loop.
    QCoro::Task<> onReady()
    {
        startTimer();
        co_return;
    }

    // Cancels the timer of an idle loop. A pass that is running has no timer: it finishes
    // its events and starts a new timer at its end, as every pass does.
    QCoro::Task<> close()
    {
        stopTimer();
        co_return;
    }

    bool isBusy() const { return m_busy; }
    bool isRunning() const { return m_timer != nullptr; }

protected:
    // Run just before an event is consumed.
    virtual QCoro::Task<> onPreConsume(Event &event)
    {
        Q_UNUSED(event);
        co_return;
    }
    // Run once the queue was emptied, once per pass.
    virtual QCoro::Task<> onEventsClear() { co_return; }

private:
    void startTimer()
    {
        stopTimer();
        m_timer = new QTimer(this);
        m_timer->setInterval(kPeriod);
        QObject::connect(m_timer, &QTimer::timeout, this,
                         [this] { startTask(step(), QStringLiteral("event step: ")); });
        m_timer->start();
    }

    void stopTimer()
    {
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
        m_timer = nullptr;
    }

    QCoro::Task<> step()
    {
        if (m_events.isEmpty() || m_busy)
            co_return;
        stopTimer();
        m_busy = true;
        QPointer<QObject> alive(this);
        while (!m_events.isEmpty()) {
            std::shared_ptr<Event> event = m_events.takeFirst();
            co_await onPreConsume(*event);
            if (!alive)
                co_return;
            co_await event->consume();
            if (!alive)
                co_return;
        }
        co_await onEventsClear();
        if (!alive)
            co_return;
        m_busy = false;
        startTimer();
    }

    QList<std::shared_ptr<Event>> m_events;
    QTimer *m_timer = nullptr;
    bool m_busy = false;
};

} // namespace kv
