#include "run_later.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <map>
#include <mutex>
#include <utility>

namespace kv {

namespace {

// The work not run yet, by number. Never destroyed: work may be added while the process's
// statics go.
struct Pending {
    std::mutex mutex;
    std::map<quint64, std::function<void()>> work;
    quint64 lastId = 0;
    bool atExitAdded = false; // runAllAtExit is registered with the current application
};

Pending &pending()
{
    static Pending *p = new Pending;
    return *p;
}

void runOne(quint64 id)
{
    Pending &p = pending();
    std::function<void()> work;
    {
        std::lock_guard lock(p.mutex);
        auto it = p.work.find(id);
        if (it == p.work.end())
            return;
        work = std::move(it->second);
        p.work.erase(it);
    }
    work();
}

// The application goes and its loop turns no more: everything still waiting runs now,
// including what that work adds in turn.
void runAllAtExit()
{
    Pending &p = pending();
    {
        std::lock_guard lock(p.mutex);
        p.atExitAdded = false; // a later application registers again
    }
    for (;;) {
        std::map<quint64, std::function<void()>> batch;
        {
            std::lock_guard lock(p.mutex);
            batch.swap(p.work);
        }
        if (batch.empty())
            return;
        for (auto &[id, work] : batch)
            work();
    }
}

} // namespace

void runLater(std::function<void()> work, LaterTurn turn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        work(); // no loop will ever run it
        return;
    }
    Pending &p = pending();
    quint64 id = 0;
    bool addAtExit = false;
    {
        std::lock_guard lock(p.mutex);
        id = ++p.lastId;
        p.work.emplace(id, std::move(work));
        addAtExit = !std::exchange(p.atExitAdded, true);
    }
    if (addAtExit)
        qAddPostRoutine(runAllAtExit);
    if (turn == LaterTurn::ZeroTimer)
        QTimer::singleShot(0, app, [id] { runOne(id); });
    else
        QMetaObject::invokeMethod(
            app, [id] { runOne(id); }, Qt::QueuedConnection);
}

} // namespace kv
