// Every window kind starts whatever single core operation fails: for each kind, a clean start
// through the program's entry records the operations the kind calls while it starts (the
// stand-in's call log), and then each of them is made to fail in turn (the scenario's
// "failures"). Every such start must show its window, built, and keep the process running.
//
// Each start is a process of its own (this program, started again with "--start"): the
// program's application object, its start and the stand-in core linked in, a stand-in home
// and instance directory of its own, and no teardown, as in the program. Several run side by
// side.
//
// The guard of the program's application object is checked here too: what a timer or a
// queued call lets slip is logged (a repeat once) and the loop goes on.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "app/process_setup.h"
#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "windows/shared/refresh_wrapper.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace kv;

namespace {

// What a start answers on its last line, and its exit code.
enum StartResult { Shown = 0, NotShown = 2, Ended = 3, Lost = 4 };

// How long a start may take to show its window (a loaded machine, the sanitizer build).
constexpr int kShowTimeoutMs = 30000;
// How many starts run side by side: KALVENOR_JOBS (as the build's and the suite's jobs), 1 to
// 8, else 4.
int sideBySide()
{
    const int jobs = qEnvironmentVariableIntValue("KALVENOR_JOBS");
    return jobs >= 1 ? std::min(jobs, 8) : 4;
}

// A client waits in the connection manager; peers answer with a small display, their files
// and a shell.
const QByteArray kScenario = R"({
  "cm": {"clients": [{"id": 1, "name": "Ann", "peer_id": "123456789"}]},
  "remotes": {"*": {"platform": "Linux", "version": "1.4.0", "fps": 0,
    "files": {"generate": {"dir": "projects", "count": 2, "size": 0}},
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 360, "scale": 100,
                  "original_width": 640, "original_height": 360, "cursor_embedded": 0}]}}})";

// Whether the window shows, with its page built (not the page that says it could not be).
bool windowShown(WindowContext &context)
{
    QWidget *top = context.rootWidget();
    if (!top || !top->isVisible())
        return false;
    auto *root = top->findChild<RefreshWrapper *>();
    return root && root->content() &&
           root->content()->objectName() != QLatin1String("windowBuildFailed");
}

// Turns the loop until done() or the deadline passes; answers done().
template <typename Done> bool waitUntil(Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

// The start in this process: the program's start with args; ends the process with a
// StartResult, without tearing anything down.
[[noreturn]] void runStart(const QStringList &args)
{
    bool ended = false;
    RdPlatformChannel::instance().setHost([&ended](const QString &method, const QVariantMap &) {
        if (method == u"terminate")
            ended = true;
    });
    std::shared_ptr<WindowContext> context = startProgram(args);
    QPointer<WindowContext> alive(context.get());
    StartResult result = Shown;
    if (!waitUntil([&] { return ended || (alive && windowShown(*alive)); }, kShowTimeoutMs)) {
        result = NotShown;
    } else {
        // What the start still had running (answers on their way, queued calls) lands.
        standinfixture::settleCore();
        QCoreApplication::processEvents();
        if (ended)
            result = Ended;
        else if (!alive || !windowShown(*alive))
            result = Lost;
    }
    static const char *const names[] = {"shown", "", "not shown", "ended", "shown, then lost"};
    std::fprintf(stderr, "start result: %s\n", names[result]);
    std::fflush(stderr);
    std::_Exit(result);
}

// One start of a window kind, run as a process of its own.
struct Start {
    QString failing; // the operation made to fail, "" for none
    QTemporaryDir home;
    QProcess process;
    QByteArray output;
    bool finished = false;

    Start(const QStringList &args, const QString &op, const QString &callLog) : failing(op)
    {
        QJsonObject scenario = QJsonDocument::fromJson(kScenario).object();
        if (!op.isEmpty())
            scenario.insert(QStringLiteral("failures"), QJsonObject{{op, QStringLiteral("error")}});
        QFile file(home.filePath(QStringLiteral("scenario.json")));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(scenario).toJson());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home.path());
        env.insert("KALVENOR_INSTANCE_DIR", home.path());
        env.insert("KALVENOR_STANDIN_SCENARIO", file.fileName());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", home.path());
        if (callLog.isEmpty())
            env.remove("KALVENOR_STANDIN_LOG");
        else
            env.insert("KALVENOR_STANDIN_LOG", callLog);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, [this] { output += process.readAll(); });
        QObject::connect(&process, &QProcess::finished, [this] {
            output += process.readAll();
            finished = true;
        });
        QObject::connect(&process, &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                finished = true;
        });
        process.start(QCoreApplication::applicationFilePath(), QStringList{"--start"} + args);
    }
    ~Start()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    bool endedAs(StartResult result) const
    {
        return finished && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == result;
    }

    // What went wrong, with the end of the start's log.
    QString failure() const
    {
        QString what = process.exitStatus() == QProcess::CrashExit
                           ? QStringLiteral("crashed")
                           : QStringLiteral("exit code %1").arg(process.exitCode());
        QStringList lines = QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
        if (lines.size() > 12)
            lines = lines.mid(lines.size() - 12);
        return (failing.isEmpty() ? QStringLiteral("clean start") : failing) +
               QStringLiteral(": ") + what + QStringLiteral("\n    ") +
               lines.join(QStringLiteral("\n    "));
    }
};

// The operations of a call log in the order of their first call.
QStringList operationsOf(const QString &callLog)
{
    QFile file(callLog);
    QStringList ops;
    if (!file.open(QIODevice::ReadOnly))
        return ops;
    while (!file.atEnd()) {
        const QString op = QJsonDocument::fromJson(file.readLine())
                               .object()
                               .value(QStringLiteral("op"))
                               .toString();
        if (!op.isEmpty() && !ops.contains(op))
            ops << op;
    }
    return ops;
}

} // namespace

class TestStartupSweep : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    // A failed core call that a timer's slot and a queued call let slip: each is logged
    // with what failed, a timer's repeats once, and the loop keeps delivering.
    void slipsAreLoggedAndTheLoopGoesOn()
    {
        DebugLogCapture log;
        int ticks = 0;
        QTimer timer;
        timer.setInterval(1);
        connect(&timer, &QTimer::timeout, this, [&ticks] {
            ++ticks;
            throw BindingError(QStringLiteral("core-failure"),
                               QStringLiteral("injected failure of mainGetOption"));
        });
        timer.start();
        QMetaObject::invokeMethod(
            this, [] { throw std::runtime_error("the queued call failed"); }, Qt::QueuedConnection);
        QTRY_VERIFY(ticks >= 3);
        timer.stop();
        const QStringList slipped = log.lines().filter(QStringLiteral("event handler failed: "));
        QCOMPARE(slipped.filter(QStringLiteral("core-failure: injected failure of mainGetOption"))
                     .size(),
                 1);
        QCOMPARE(slipped.filter(QStringLiteral("the queued call failed")).size(), 1);
    }

    // A slot whose synchronous core call fails: the guard's line names the operation after
    // what was delivered, whatever the core's message says; so does a reader's line, unless
    // the read is named after the operation already.
    void aFailedCoreCallIsLoggedWithItsOperation()
    {
        QVERIFY(standinfixture::useHome(m_home.path(),
                                        R"({"failures": {"mainGetOptionSync": "error"}})"));
        std::shared_ptr<WindowContext> context = makeWindowContext();
        context->setWindowManager(std::make_shared<RecordingWindowManager>());
        context->currentDesktopType = DesktopType::main;
        testing::await(initEnv(*context, QStringLiteral("main")));
        QVERIFY(context->hasBind());
        DebugLogCapture log;
        bool called = false;
        QTimer::singleShot(0, context.get(), [&context, &called] {
            called = true;
            context->bind().mainGetOptionSync(QStringLiteral("theme"));
        });
        QTRY_VERIFY(called);
        const QStringList slipped = log.lines().filter(QStringLiteral("event handler failed: "));
        QCOMPARE(slipped.size(), 1);
        QVERIFY2(slipped.first().contains(QStringLiteral("): mainGetOptionSync: ")),
                 qPrintable(slipped.first()));

        QCOMPARE(readOr(*context, QStringLiteral("the theme"), QStringLiteral("light"),
                        [](KalvenorImpl &bind) { return bind.mainGetOptionSync("theme"); }),
                 QStringLiteral("light"));
        QCOMPARE(optionSync(*context, QStringLiteral("theme")), QString());
        const QString failure =
            QStringLiteral("core-failure: injected failure of mainGetOptionSync");
        const QStringList read = log.lines().filter(QStringLiteral("Failed to read "));
        QCOMPARE(read, QStringList({"Failed to read the theme, taking its default: "
                                    "mainGetOptionSync: " +
                                        failure,
                                    "Failed to read mainGetOptionSync theme, taking its default: " +
                                        failure}));
    }

    void everyFailingStartUpCallStillShowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("args");
        // The operations without which the kind cannot go on: its start ends the process.
        QTest::addColumn<QStringList>("endsOn");
        QTest::newRow("main") << QStringList() << QStringList();
        const QStringList kinds{"remote", "file transfer", "camera", "port forward", "terminal"};
        for (int type = 1; type <= 5; ++type)
            QTest::newRow(qPrintable(kinds[type - 1]))
                << QStringList{"multi_window", "1",
                               QStringLiteral(R"({"type":%1,"id":"123456789"})").arg(type)}
                << QStringList();
        // Its clients reach it only as the core's events.
        QTest::newRow("connection manager")
            << QStringList{"--cm"} << QStringList{"startGlobalEventStream"};
        QTest::newRow("install") << QStringList{"--install"} << QStringList();
    }

    void everyFailingStartUpCallStillShowsTheWindow()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, endsOn);
        QTemporaryDir logs;
        const QString callLog = logs.filePath(QStringLiteral("calls.jsonl"));
        QStringList ops;
        {
            Start clean(args, QString(), callLog);
            QTRY_VERIFY_WITH_TIMEOUT(clean.finished, 2 * kShowTimeoutMs);
            QVERIFY2(clean.endedAs(Shown), qPrintable(clean.failure()));
            ops = operationsOf(callLog);
        }
        QVERIFY2(ops.size() >= 5, qPrintable(ops.join(u' ')));

        QStringList failures;
        QElapsedTimer took;
        took.start();
        std::vector<std::unique_ptr<Start>> running;
        qsizetype next = 0;
        while (next < ops.size() || !running.empty()) {
            while (next < ops.size() && running.size() < std::size_t(sideBySide()))
                running.push_back(std::make_unique<Start>(args, ops[next++], QString()));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            for (auto it = running.begin(); it != running.end();) {
                if (!(*it)->finished) {
                    ++it;
                    continue;
                }
                // A start that cannot go on without the operation ends the process, saying so.
                const bool ends = endsOn.contains((*it)->failing);
                if (ends ? !(*it)->endedAs(Ended) || !(*it)->output.contains("closing")
                         : !(*it)->endedAs(Shown))
                    failures << (*it)->failure();
                it = running.erase(it);
            }
            QVERIFY2(took.elapsed() < 20 * 60 * 1000, "the sweep does not end");
        }
        qInfo("%s: %lld operations failed in turn, %lld s", QTest::currentDataTag(),
              qlonglong(ops.size()), qlonglong(took.elapsed() / 1000));
        // Each in full (a test's message is cut short), then the operations.
        QStringList failed;
        for (const QString &failure : std::as_const(failures)) {
            qWarning().noquote() << failure;
            failed << failure.section(u':', 0, 0);
        }
        QVERIFY2(failures.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 failing operations left no window: ")
                                .arg(failures.size())
                                .arg(ops.size()) +
                            failed.join(u' ')));
    }
};

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], "--start") == 0) {
        ProgramApplication app(argc, argv);
        setUpProcess(app);
        runStart(QCoreApplication::arguments().mid(2));
    }
    // The guard's test runs in the program's application object too.
    ProgramApplication app(argc, argv);
    TestStartupSweep test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup_sweep.moc"
