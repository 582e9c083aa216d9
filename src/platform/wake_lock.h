// Keeping the display awake while sessions are shown. Each holder (a session page, by its
// session id) takes the lock on its own; the display stays awake while any holder has it, so
// one page letting go never ends it for the others. One lock per process, since the display
// is the process's, not a window's. Unless told otherwise, the lock asks the desktop's screen
// saver on the session bus to stay off (org.freedesktop.ScreenSaver Inhibit / UnInhibit).
#pragma once

#include <QSet>
#include <QString>

#include <functional>

namespace kv {

class WakeLock {
public:
    // Told when the display must start or may stop staying awake (tests record it).
    using Switch = std::function<void(bool awake)>;

    static WakeLock &instance();

    void enable(const QString &holder);
    void disable(const QString &holder);
    bool isHeld() const { return !m_holders.isEmpty(); }
    bool holds(const QString &holder) const { return m_holders.contains(holder); }

    // Replaces what switches the display (an empty one: only the count is kept).
    void setSwitch(Switch onChange)
    {
        m_switch = std::move(onChange);
        m_switchSet = true;
    }

    // A switch that inhibits the screen saver of the bus at busAddress (the session bus when
    // empty). Without that bus or its screen saver it logs so once and does nothing more.
    static Switch screenSaverSwitch(const QString &busAddress = {});

private:
    void changed(bool wasHeld);

    QSet<QString> m_holders;
    Switch m_switch;
    bool m_switchSet = false;
};

} // namespace kv
