// Keeping the display awake while a session page is open. The platform's layer sits behind
// WakeLock; RecordingWakeLock keeps the calls, for tests. A window without a registered
// wake lock uses one that does nothing (this desktop offers no inhibitor to the program).
#pragma once

#include <QStringList>

#include <memory>

namespace kv {

class WindowContext;

class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool enabled() const = 0;
};

// Counts holders: the display may sleep again when the last one released it.
class CountingWakeLock : public WakeLock {
public:
    void enable() override { ++m_holders; }
    void disable() override
    {
        if (m_holders > 0)
            --m_holders;
    }
    bool enabled() const override { return m_holders > 0; }

private:
    int m_holders = 0;
};

class RecordingWakeLock : public CountingWakeLock {
public:
    void enable() override
    {
        calls << QStringLiteral("enable");
        CountingWakeLock::enable();
    }
    void disable() override
    {
        calls << QStringLiteral("disable");
        CountingWakeLock::disable();
    }
    QStringList calls;
};

// The window's wake lock from its shared registry, made (counting only) on first use.
WakeLock &wakeLockOf(WindowContext &context);
// Replaces the window's wake lock (tests register a recording one).
void setWakeLock(WindowContext &context, std::shared_ptr<WakeLock> lock);

} // namespace kv
