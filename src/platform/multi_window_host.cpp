/*
 * Keeps the process's table of windows by id, each with its manager, method handler and owner, and
 * passes method calls between them. Creating a window only reserves an id and calls the factory;
 * the window enters the table through registerWindow. Signals announce arrivals and departures
 * after the table has changed, so a listener sees the new state.
 */
#include "platform/multi_window_host.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace kv {

MultiWindowHost &MultiWindowHost::instance()
{
    static MultiWindowHost host;
    return host;
}

int MultiWindowHost::createWindow(const QString &argument)
{
    // The id is used up and returned even when no factory is set.
    const int id = m_nextId++;
    if (m_factory)
        m_factory(id, argument);
    return id;
}

void MultiWindowHost::registerWindow(int id, WindowManager *manager, MethodHandler handler,
                                     std::shared_ptr<QObject> owner)
{
    m_windows[id] = Window{manager, std::move(handler), std::move(owner)};
    // Keeps new ids above those registered explicitly: registering 5 while the next is 1 makes the
    // next 6.
    if (id >= m_nextId)
        m_nextId = id + 1;
    emit windowRegistered(id);
}

void MultiWindowHost::unregisterWindow(int id)
{
    auto it = m_windows.find(id);
    if (it == m_windows.end())
        return;
    // The owner may be the caller: let it finish before it goes.
    std::shared_ptr<QObject> owner = std::move(it->second.owner);
    m_windows.erase(it);
    // The queued call holds a reference to the owner until the event loop runs it, so the owner is
    // not destroyed inside its own call.
    if (owner)
        QMetaObject::invokeMethod(
            this, [owner] {}, Qt::QueuedConnection);
    emit windowUnregistered(id);
}

void MultiWindowHost::adoptWindow(int id, std::shared_ptr<QObject> owner)
{
    auto it = m_windows.find(id);
    if (it != m_windows.end())
        it->second.owner = std::move(owner);
}

QList<int> MultiWindowHost::windowIds() const
{
    QList<int> ids;
    for (const auto &[id, window] : m_windows)
        ids.append(id);
    return ids;
}

QList<int> MultiWindowHost::subWindowIds() const
{
    QList<int> ids = windowIds();
    // Id 0 does not count as a sub-window, and numbering restarts at 1 after reset().
    ids.removeAll(0);
    return ids;
}

QCoro::Task<QVariant> MultiWindowHost::invokeMethod(int target, QString method, QVariant argument,
                                                    int fromWindowId)
{
    QPointer<MultiWindowHost> self(this);
    // Yields to the event loop, so the handler does not run inside the caller's stack. The host
    // and the target are looked at only afterwards, and if either has gone the answer is an
    // invalid QVariant.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return QVariant();
    auto it = m_windows.find(target);
    if (it == m_windows.end() || !it->second.handler)
        co_return QVariant();
    // Copy the handler: the window may close while its answer is pending.
    MethodHandler handler = it->second.handler;
    co_return co_await handler(fromWindowId, std::move(method), std::move(argument));
}

WindowManager *MultiWindowHost::window(int id) const
{
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second.manager;
}

void MultiWindowHost::closeWindow(int id)
{
    if (WindowManager *manager = window(id))
        manager->close();
    // Closing may already have led to the entry's removal; this call then finds nothing and
    // returns without a second signal.
    unregisterWindow(id);
}

void MultiWindowHost::reset()
{
    // Drops the owner references immediately and emits no windowUnregistered, unlike
    // unregisterWindow.
    m_windows.clear();
    m_nextId = 1;
}

} // namespace kv
