#include "platform/wake_lock.h"

#include "utils/debug_log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusMessage>
#include <QFileInfo>

#include <atomic>
#include <memory>
#include <optional>

namespace kv {

namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// The screen saver's inhibition: one cookie while the display is to stay awake. A release
// asked for before the inhibition's answer came gives the cookie back as soon as it comes.
class ScreenSaverInhibitor : public std::enable_shared_from_this<ScreenSaverInhibitor> {
public:
    explicit ScreenSaverInhibitor(const QString &busAddress) : m_busAddress(busAddress) {}

    // The connection is this inhibitor's own: it goes with it, so that a later inhibitor
    // never finds it by name (the bus then also drops an inhibition still held).
    ~ScreenSaverInhibitor()
    {
        if (m_bus) {
            const QString name = m_bus->name();
            m_bus.reset();
            QDBusConnection::disconnectFromBus(name);
        }
    }

    void set(bool awake)
    {
        m_wanted = awake;
        if (awake && !m_cookie && !m_asking)
            inhibit();
        else if (!awake && m_cookie)
            uninhibit();
    }

private:
    std::optional<QDBusConnection> bus()
    {
        if (m_failed)
            return std::nullopt;
        if (!m_bus) {
            // The session bus by its address only: no bus is started for the lock.
            QString address = m_busAddress;
            if (address.isEmpty())
                address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
            const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
            if (address.isEmpty() && !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
                address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
            if (address.isEmpty()) {
                m_failed = true;
                unavailable(QStringLiteral("no session bus"));
                return std::nullopt;
            }
            // A name of its own for every connection: an address can be reused by a later
            // inhibitor, and a name still registered would hand it the old connection.
            static std::atomic<quint64> connections{0};
            const QString name = QStringLiteral("kv-wake-lock-%1").arg(++connections);
            m_bus = QDBusConnection::connectToBus(address, name);
            if (!m_bus->isConnected()) {
                // A bus that refused is not asked again; its connection is let go at once.
                m_bus.reset();
                QDBusConnection::disconnectFromBus(name);
                m_failed = true;
                unavailable(QStringLiteral("no session bus at ") + address);
                return std::nullopt;
            }
        }
        return m_bus;
    }

    void unavailable(const QString &why)
    {
        if (m_loggedUnavailable)
            return;
        m_loggedUnavailable = true;
        debugPrint(QStringLiteral("wakelock: the screen saver cannot be inhibited (%1); the "
                                  "display may sleep during sessions")
                       .arg(why));
    }

    QDBusMessage call(const QString &method) const
    {
        return QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                              kScreenSaverService, method);
    }

    void inhibit()
    {
        std::optional<QDBusConnection> connection = bus();
        if (!connection)
            return;
        QDBusMessage message = call(QStringLiteral("Inhibit"));
        message << QCoreApplication::applicationName() << QStringLiteral("Remote session");
        m_asking = true;
        auto *watcher = new QDBusPendingCallWatcher(connection->asyncCall(message));
        std::weak_ptr<ScreenSaverInhibitor> weak = weak_from_this();
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [weak](QDBusPendingCallWatcher *done) {
                             done->deleteLater();
                             if (auto self = weak.lock())
                                 self->answered(QDBusPendingReply<uint>(*done));
                         });
    }

    void answered(const QDBusPendingReply<uint> &reply)
    {
        m_asking = false;
        if (reply.isError()) {
            unavailable(reply.error().message());
            return;
        }
        m_cookie = reply.value();
        if (!m_wanted)
            uninhibit();
    }

    void uninhibit()
    {
        const uint cookie = *m_cookie;
        m_cookie.reset();
        if (std::optional<QDBusConnection> connection = bus()) {
            QDBusMessage message = call(QStringLiteral("UnInhibit"));
            message << cookie;
            connection->asyncCall(message);
        }
    }

    QString m_busAddress;
    std::optional<QDBusConnection> m_bus;
    std::optional<uint> m_cookie;
    bool m_wanted = false;
    bool m_asking = false;
    bool m_loggedUnavailable = false;
    bool m_failed = false;
};

} // namespace

WakeLock::Switch WakeLock::screenSaverSwitch(const QString &busAddress)
{
    auto inhibitor = std::make_shared<ScreenSaverInhibitor>(busAddress);
    return [inhibitor](bool awake) { inhibitor->set(awake); };
}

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
    debugPrint(isHeld() ? QStringLiteral("wakelock enabled") : QStringLiteral("wakelock disabled"));
    if (!m_switchSet) {
        m_switch = screenSaverSwitch();
        m_switchSet = true;
    }
    if (m_switch)
        m_switch(isHeld());
}

} // namespace kv
