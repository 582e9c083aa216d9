// The PIN that locks the settings page: setting it through the core, and asking for it
// (with a growing wait after wrong attempts) before the page unlocks.
#pragma once

#include <QString>

#include <functional>

namespace kv {

class WindowContext;

// Sets a new PIN through the core; onChanged runs after the core accepted it.
void changeUnlockPinDialog(WindowContext &context, const QString &pin,
                           std::function<void()> onChanged = {});

// Wrong PIN attempts of one window, kept in its registry so that closing and reopening the
// dialog does not reset them. The first two wrong attempts are free; from the third on,
// each makes the next check wait 2^(n-2) seconds (2, 4, 8 ... at most 5 minutes). A right
// PIN resets the count.
class UnlockPinAttempts {
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit UnlockPinAttempts(Clock clock = {});
    static UnlockPinAttempts &of(WindowContext &context);

    // Milliseconds until the next attempt is allowed (0: now).
    qint64 waitMs() const;
    void failed();
    void succeeded();
    int failures() const { return m_failures; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    static constexpr int kFreeAttempts = 2;
    static constexpr qint64 kMaxDelayMs = 5 * 60 * 1000;

private:
    Clock m_clock;
    int m_failures = 0;
    qint64 m_allowedAtMs = 0;
};

// Asks for the PIN (pin: the stored one, read from the core) before the settings unlock.
void checkUnlockPinDialog(WindowContext &context, const QString &pin,
                          std::function<void()> onUnlocked);

} // namespace kv
