// The wake lock against a screen saver on a bus of the test's own: the display is inhibited
// while any holder has the lock and released after the last one let go; a release that comes
// before the inhibition's answer still gives it back; without a bus the lock only counts.
#include "platform/wake_lock.h"
#include "utils/debug_log.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QProcess>
#include <QTest>

using namespace kv;

namespace {

// The desktop's screen saver as the session bus offers it, recording what it was asked.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;
    QSet<uint> active;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        calls << QStringLiteral("Inhibit %1: %2").arg(application, reason);
        active.insert(++m_next);
        return m_next;
    }
    void UnInhibit(uint cookie)
    {
        calls << QStringLiteral("UnInhibit %1").arg(cookie);
        active.remove(cookie);
    }

private:
    uint m_next = 40;
};

} // namespace

class TestWakeLock : public QObject {
    Q_OBJECT

    QProcess m_daemon;
    QString m_address;
    FakeScreenSaver m_saver;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Kalvenor"));
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted())
            QSKIP("dbus-daemon is not installed");
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon.canReadLine(), 10000);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QDBusConnection service = QDBusConnection::connectToBus(m_address, "screen-saver");
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_saver,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }

    void cleanupTestCase()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    void inhibitsWhileHeld()
    {
        WakeLock lock;
        lock.setSwitch(WakeLock::screenSaverSwitch(m_address));
        lock.enable(QStringLiteral("session-a"));
        lock.enable(QStringLiteral("session-b"));
        QTRY_COMPARE(m_saver.active.size(), 1);
        QCOMPARE(m_saver.calls, QStringList{"Inhibit Kalvenor: Remote session"});
        lock.disable(QStringLiteral("session-a"));
        QCoreApplication::processEvents();
        QCOMPARE(m_saver.active.size(), 1); // the other session still shows
        lock.disable(QStringLiteral("session-b"));
        QTRY_VERIFY(m_saver.active.isEmpty());
        QCOMPARE(m_saver.calls.last(), QStringLiteral("UnInhibit 41"));

        // Released before the screen saver answered: the cookie goes back once it comes.
        m_saver.calls.clear();
        lock.enable(QStringLiteral("session-c"));
        lock.disable(QStringLiteral("session-c"));
        QTRY_COMPARE(m_saver.calls.size(), 2);
        QVERIFY(m_saver.active.isEmpty());
    }

    void withoutBusOnlyCounts()
    {
        DebugLogCapture log;
        WakeLock lock;
        lock.setSwitch(WakeLock::screenSaverSwitch(QStringLiteral("unix:path=/nonexistent/bus")));
        for (int i = 0; i < 2; ++i) {
            lock.enable(QStringLiteral("s"));
            QVERIFY(lock.isHeld());
            lock.disable(QStringLiteral("s"));
        }
        const QStringList said = log.lines().filter(QStringLiteral("cannot be inhibited"));
        QCOMPARE(said.size(), 1);
    }
};

QTEST_MAIN(TestWakeLock)
#include "test_wake_lock.moc"
