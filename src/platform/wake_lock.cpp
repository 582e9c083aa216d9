#include "platform/wake_lock.h"

#include "utils/debug_log.h"

namespace kv {

WakeLock &WakeLock::instance()
{
    static WakeLock lock;
    return lock;
}

void WakeLock::enable(const QString &holder)
{
    const bool wasHeld = isHeld();
    m_holders.insert(holder);
    changed(wasHeld);
}

void WakeLock::disable(const QString &holder)
{
    const bool wasHeld = isHeld();
    m_holders.remove(holder);
    changed(wasHeld);
}

void WakeLock::changed(bool wasHeld)
{
    if (wasHeld == isHeld())
        return;
    // The desktop has no screen-saver inhibition that every session of this platform
    // offers; the state is kept and logged, and a switch can act on it.
    debugPrint(isHeld() ? QStringLiteral("wakelock enabled") : QStringLiteral("wakelock disabled"));
    if (m_switch)
        m_switch(isHeld());
}

} // namespace kv
