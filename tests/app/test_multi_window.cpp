// The in-process multi-window facility and the small event-loop helpers around it.
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "utils/event_loop.h"

#include <QSignalSpy>
#include <QTest>

using namespace kv;

// Exercises the window registry, its calls between windows, a periodic timer helper and the
// channel to the host program, all within one process. Windows are registered under an id with a
// handler coroutine; invokeMethod hands back a task whose result arrives once the event loop has
// run, so the tests wait with QCoro::waitFor or the QTRY macros. The host and the channel are
// shared singletons, so what a test installs in them has to be taken out again.
class TestMultiWindow : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { MultiWindowHost::instance().reset(); }

    // A call is always queued: the handler never runs inside invokeMethod, also when a
    // window calls itself; a closed window answers null.
    void methodsAreQueued()
    {
        MultiWindowHost &host = MultiWindowHost::instance();
        RecordingWindowManager main, session;
        QStringList seen;
        // The inner coroutine takes its parameters by value, so they live in its own frame and
        // stay valid whenever the queued call runs.
        auto handler = [&](int id) {
            return [&seen, id](int from, QString method, QVariant arg) -> QCoro::Task<QVariant> {
                seen
                    << QStringLiteral("%1<-%2 %3 %4").arg(id).arg(from).arg(method, arg.toString());
                co_return QVariant(method + QStringLiteral(" done"));
            };
        };
        host.registerWindow(0, &main, handler(0));
        host.registerWindow(4, &session, handler(4));
        // Window 0 is registered too but is not listed as a sub-window.
        QCOMPARE(host.subWindowIds(), QList<int>{4});
        QCOMPARE(host.window(4), &session);

        // The last argument is the calling window, so this entry reads "4<-4 rebuild " with a
        // trailing space where the empty argument is printed.
        QCoro::Task<QVariant> toSelf = host.invokeMethod(4, QStringLiteral("rebuild"), {}, 4);
        QCoro::Task<QVariant> toMain = host.invokeMethod(0, QStringLiteral("show"), 4, 4);
        // Nothing has entered the event loop yet, so both calls are still pending here.
        QVERIFY(seen.isEmpty());
        QCOMPARE(QCoro::waitFor(std::move(toSelf)).toString(), QStringLiteral("rebuild done"));
        QCOMPARE(QCoro::waitFor(std::move(toMain)).toString(), QStringLiteral("show done"));
        QCOMPARE(seen, (QStringList{"4<-4 rebuild ", "0<-4 show 4"}));

        host.closeWindow(4);
        QVERIFY(session.closed);
        QVERIFY(!host.hasWindow(4));
        QVERIFY(QCoro::waitFor(host.invokeMethod(4, QStringLiteral("show"), {})).isNull());
    }

    void createWindowRunsTheFactory()
    {
        MultiWindowHost &host = MultiWindowHost::instance();
        QList<std::pair<int, QString>> made;
        host.setWindowFactory([&](int id, const QString &arg) { made.append({id, arg}); });
        const int first = host.createWindow(QStringLiteral(R"({"type":1})"));
        const int second = host.createWindow(QStringLiteral(R"({"type":2})"));
        QVERIFY(first > 0);
        // Ids are handed out in sequence above 0, the id that the main window uses in the test
        // before.
        QCOMPARE(second, first + 1);
        QCOMPARE(made.size(), 2);
        QCOMPARE(made[1], (std::pair<int, QString>{second, R"({"type":2})"}));
        // The factory captures the local list by reference and must not outlive it.
        host.setWindowFactory({});
    }

    void periodicImmediateRunsAtOnceThenOnItsPeriod()
    {
        int runs = 0;
        QTimer *timer = periodicImmediate(std::chrono::milliseconds(30), [&]() -> QCoro::Task<> {
            ++runs;
            co_return;
        });
        QCOMPARE(runs, 0); // not inside the call
        QCOMPARE(timer->interval(), 30);
        // The first run has to come from the event loop; reaching three then shows that the 30 ms
        // period repeats.
        QTRY_COMPARE_WITH_TIMEOUT(runs >= 1, true, 1000);
        QTRY_COMPARE_WITH_TIMEOUT(runs >= 3, true, 2000);
        timer->stop();
        QVERIFY(!timer->isActive());
        // The timer's callback refers to the local counter, so the timer is deleted before that
        // goes away.
        delete timer;
    }

    void hostChannelMessages()
    {
        RdPlatformChannel &channel = RdPlatformChannel::instance();
        QList<std::pair<QString, QVariantMap>> sent;
        channel.setHost([&](const QString &m, const QVariantMap &a) { sent.append({m, a}); });
        QCoro::waitFor(channel.changeSystemWindowTheme(SystemWindowTheme::dark));
        QCoro::waitFor(channel.terminate());
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent[0].first, QStringLiteral("setWindowTheme"));
        QCOMPARE(sent[0].second, (QVariantMap{{"themeName", "dark"}}));
        QCOMPARE(sent[1].first, QStringLiteral("terminate"));
        QVERIFY(sent[1].second.isEmpty());
        // The cleanup slot resets only the window host, so the channel's handler, which captures a
        // local list, is removed here.
        channel.resetHost();
    }
};

// Provides a QCoreApplication, whose event loop the queued calls and timers need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestMultiWindow)
#include "test_multi_window.moc"
