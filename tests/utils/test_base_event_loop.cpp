// The queue of asynchronous events consumed one at a time, and the host channel's own
// answers.
#include "platform/platform_channel.h"
#include "utils/base_event_loop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace kv;

namespace {

using Log = QStringList;

// An event whose callback logs its start and end, waiting for the gate (when given) to
// fire in between; an event of the type "gone" has no callback any more.
class TestEvent : public BaseEvent<QString, int> {
public:
    TestEvent(QString type, int data, Log &log, QTimer *gate = nullptr)
        : BaseEvent(std::move(type), data), m_log(log), m_gate(gate)
    {}

    std::optional<Callback> findCallback(const QString &type) override
    {
        if (type == u"gone")
            return std::nullopt;
        Log *log = &m_log;
        QPointer<QTimer> gate = m_gate;
        return Callback([log, type, gate](int data) -> QCoro::Task<> {
            *log << QStringLiteral("start %1 %2").arg(type).arg(data);
            if (gate)
                co_await *gate;
            *log << QStringLiteral("end %1 %2").arg(type).arg(data);
        });
    }

private:
    Log &m_log;
    QTimer *m_gate;
};

class TestLoop : public BaseEventLoop<QString, int> {
public:
    explicit TestLoop(Log &log) : m_log(log) {}
    int clears = 0;

protected:
    QCoro::Task<> onPreConsume(Event &event) override
    {
        m_log << QStringLiteral("pre %1 %2").arg(event.type).arg(event.data);
        co_return;
    }
    QCoro::Task<> onEventsClear() override
    {
        ++clears;
        m_log << QStringLiteral("clear");
        co_return;
    }

private:
    Log &m_log;
};

} // namespace

class TestBaseEventLoop : public QObject {
    Q_OBJECT

private slots:
    // Events are consumed strictly one after another in order, a skipped event still gets
    // onPreConsume, events appended during a pass join it, and onEventsClear runs once per
    // pass; then the loop waits for more.
    void consumesOneEventAtATimeInOrder()
    {
        Log log;
        QTimer gate; // holds the first event until the test opens it
        gate.setSingleShot(true);
        gate.start(std::chrono::minutes(1));
        TestLoop loop(log);
        QCoro::waitFor(loop.onReady());
        loop.pushEvent(std::make_shared<TestEvent>("a", 1, log, &gate));
        loop.pushEvent(std::make_shared<TestEvent>("gone", 2, log));
        loop.pushEvent(std::make_shared<TestEvent>("b", 3, log));
        QTRY_VERIFY(log.contains("start a 1"));
        QVERIFY(loop.isBusy());
        QVERIFY(!loop.isRunning()); // the timer is cancelled during a pass
        loop.pushEvent(std::make_shared<TestEvent>("c", 4, log));
        QVERIFY(!log.contains("pre gone 2"));
        gate.start(0);
        QTRY_COMPARE(loop.clears, 1);
        QCOMPARE(log, (Log{"pre a 1", "start a 1", "end a 1", "pre gone 2", "pre b 3", "start b 3",
                           "end b 3", "pre c 4", "start c 4", "end c 4", "clear"}));
        QVERIFY(loop.events().isEmpty());
        QTRY_VERIFY(loop.isRunning());
        QVERIFY(!loop.isBusy());

        log.clear();
        loop.pushEvent(std::make_shared<TestEvent>("d", 5, log));
        QTRY_COMPARE(loop.clears, 2);
        QCOMPARE(log, (Log{"pre d 5", "start d 5", "end d 5", "clear"}));
    }

    // A closed idle loop consumes nothing; one closed during a pass finishes the pass and
    // starts a new timer at its end, so that what comes later is consumed.
    void closeStopsTheLoop()
    {
        Log log;
        TestLoop loop(log);
        QCoro::waitFor(loop.onReady());
        QCoro::waitFor(loop.close());
        QVERIFY(!loop.isRunning());
        loop.pushEvent(std::make_shared<TestEvent>("a", 1, log));
        QCoreApplication::processEvents();
        QVERIFY(!loop.isRunning()); // no timer: nothing can consume the new event
        QCOMPARE(loop.events().size(), 1);
        QCoro::waitFor(loop.onReady());
        QTRY_COMPARE(loop.clears, 1);
        QVERIFY(log.contains("end a 1"));
    }

    void closeDuringAPassStartsANewTimer()
    {
        Log log;
        QTimer gate; // holds the first event until the test opens it
        gate.setSingleShot(true);
        gate.start(std::chrono::minutes(1));
        TestLoop loop(log);
        QCoro::waitFor(loop.onReady());
        loop.pushEvent(std::make_shared<TestEvent>("a", 1, log, &gate));
        QTRY_VERIFY(log.contains("start a 1"));
        QCoro::waitFor(loop.close());
        QVERIFY(!loop.isRunning());
        gate.start(0);
        QTRY_COMPARE(loop.clears, 1);
        QVERIFY(loop.isRunning());
        loop.pushEvent(std::make_shared<TestEvent>("b", 2, log));
        QTRY_COMPARE(loop.clears, 2);
        QVERIFY(log.contains("end b 2"));
    }

    // A loop that goes while an event is being consumed does not resume.
    void loopDeletedDuringAPass()
    {
        Log log;
        QTimer gate; // holds the first event until the test opens it
        gate.setSingleShot(true);
        gate.start(std::chrono::minutes(1));
        auto *loop = new TestLoop(log);
        QCoro::waitFor(loop->onReady());
        loop->pushEvent(std::make_shared<TestEvent>("a", 1, log, &gate));
        loop->pushEvent(std::make_shared<TestEvent>("b", 2, log));
        QTRY_VERIFY(log.contains("start a 1"));
        delete loop;
        gate.start(0);
        // The pass would take the next event in the same turn as it ends the first.
        QTRY_VERIFY(log.contains("end a 1"));
        QVERIFY(!log.contains("pre b 2"));
    }

    // The theme sent to the host is kept for the windows made later.
    void windowThemeIsRecorded()
    {
        RdPlatformChannel &channel = RdPlatformChannel::instance();
        channel.setHost([](const QString &, const QVariantMap &) {});
        QCoro::waitFor(channel.changeSystemWindowTheme(SystemWindowTheme::light));
        QCOMPARE(channel.windowTheme(), std::optional(SystemWindowTheme::light));
        QCoro::waitFor(channel.changeSystemWindowTheme(SystemWindowTheme::dark));
        QCOMPARE(channel.windowTheme(), std::optional(SystemWindowTheme::dark));
        channel.resetHost();
    }

    // "terminate" asked before the event loop runs (a start without the core) still ends
    // the run once it does; asking again is harmless.
    void terminateBeforeTheLoopRuns()
    {
        RdPlatformChannel &channel = RdPlatformChannel::instance();
        channel.resetHost();
        // Not waited for with a loop of its own: nothing may spin the events before exec.
        channel.terminate();
        channel.terminate();
        // Should the quit be lost, the loop ends with 1 instead.
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBaseEventLoop)
#include "test_base_event_loop.moc"
