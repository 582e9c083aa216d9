// The real program, offscreen, against the stand-in core: it starts, logs its start-up,
// opens a session window for a link it is given, and ends when its main window hides (here:
// the stand-in passes it the link "close").
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The program's environment, offscreen, with a stand-in home and an instance folder of its own.
QProcessEnvironment programEnvironment(const QTemporaryDir &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KALVENOR_STANDIN_HOME", home.path());
    env.insert("KALVENOR_INSTANCE_DIR", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

// Starts the program without arguments and waits for its main window; output gets what it
// printed so far.
void startMainWindow(QProcess &program, const QProcessEnvironment &env, QByteArray &output)
{
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(KALVENOR_PROGRAM, {});
    QVERIFY(program.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += program.readAll()).contains("[MultiWindowHandler] active window changed: {0}"),
        30000);
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void startsAndEndsWhenTheMainWindowHides()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = programEnvironment(home);
        QProcess program;
        QByteArray output;
        startMainWindow(program, env, output);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(output.contains("launch args: []"));
        QVERIFY(output.contains("initializing FFI main"));
        QVERIFY(!output.contains("initialize failed: "));

        // A link given to the running program opens a remote-control window of the process,
        // which shows itself and tells the main window.
        QProcess link;
        link.setProcessEnvironment(env);
        link.start(KALVENOR_CTL, {"--pid", QString::number(program.processId()), "link",
                                  "kalvenor://connect/123456789?password=s3cret"});
        QVERIFY(link.waitForFinished(30000));
        QCOMPARE(link.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += program.readAll())
                .contains(R"([Main] call show with args {"id":1} from window 1)"),
            30000);
        QVERIFY(output.contains("launch args: [multi_window, 1, {"));
        QVERIFY(output.contains("initializing FFI remote"));
        QVERIFY(output.contains("[MultiWindowHandler] active window changed: {0, 1}"));
        QVERIFY(!output.contains("s3cret"));

        QProcess ctl;
        ctl.setProcessEnvironment(env);
        ctl.start(KALVENOR_CTL, {"--pid", QString::number(program.processId()), "emit", "--to",
                                 "main", R"({"name":"on_url_scheme_received","url":"close"})"});
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(ctl.exitCode(), 0);

        QVERIFY(program.waitForFinished(30000));
        output += program.readAll();
        QVERIFY2(output.contains("closing all instances"), output.constData());
        QVERIFY(output.contains("Start closing Kalvenor..."));
        // The remote window's frame was written before the run ended.
        QVERIFY(output.contains("closing multi window, type: WindowType.RemoteDesktop id: 1"));
        QVERIFY(output.contains("Saving frame: 1: 1300.0/740.0"));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // A second start with launch commands instead of a link, while the program runs, hands
    // them to the running process as the link of the same meaning and ends: the session
    // opens in the running program, and no second main process comes up.
    void aSecondStartWithCommandsIsHandedOver()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = programEnvironment(home);
        QProcess program;
        QByteArray output;
        startMainWindow(program, env, output);
        if (QTest::currentTestFailed())
            return;

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(KALVENOR_PROGRAM, {"--connect", "123456789", "--password", "s3cret"});
        QVERIFY(second.waitForFinished(30000));
        const QByteArray handed = second.readAll();
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(handed.contains("uni links: passed to the running instance: "
                                 "kalvenor://connect/123456789?password=<redacted>"),
                 handed.constData());
        QVERIFY(!handed.contains("mainStartIpcUrlServer"));
        QVERIFY(!handed.contains("s3cret"));
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += program.readAll())
                .contains(R"([Main] call show with args {"id":1} from window 1)"),
            30000);
        QVERIFY(output.contains("initializing FFI remote"));
        QVERIFY(!output.contains("s3cret"));

        QProcess ctl;
        ctl.setProcessEnvironment(env);
        ctl.start(KALVENOR_CTL, {"--pid", QString::number(program.processId()), "emit", "--to",
                                 "main", R"({"name":"on_url_scheme_received","url":"close"})"});
        QVERIFY(ctl.waitForFinished(30000));
        QVERIFY(program.waitForFinished(30000));
    }

    // The secrets leave the command line before the program connects to its display: a
    // display that never answers holds the program there, and its command line already shows
    // stars.
    void secretsLeaveTheCommandLineBeforeTheDisplay()
    {
        QTcpServer display;
        int number = -1;
        for (int n = 100; n < 1000 && number < 0; ++n) {
            if (display.listen(QHostAddress::LocalHost, quint16(6000 + n)))
                number = n;
        }
        QVERIFY(number >= 0);
        QTemporaryDir home;
        QProcessEnvironment env = programEnvironment(home);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QStringLiteral("127.0.0.1:%1").arg(number));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(KALVENOR_PROGRAM, {"kalvenor://connect/123456789?password=s3cret"});
        QVERIFY(program.waitForStarted());
        QVERIFY(display.waitForNewConnection(30000));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY2(!shown.contains("s3cret"), shown.constData());
        QVERIFY2(shown.contains("123456789?password=******"), shown.constData());
        program.kill();
        QVERIFY(program.waitForFinished(30000));
    }

    // A secret given at start-up (a password or a switch token, in a link, as an option or in a
    // window argument) is used, yet gone from the command line that other local users can read
    // and from the log. ready: what the program prints once it read its arguments; kept: what
    // the command line still shows. A process of a session window alone has no main window to
    // close: it is ended.
    void startUpPasswordsLeaveTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("ready");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("mainWindow");
        const QByteArray session = "initializing FFI remote";
        QTest::newRow("link") << QStringList{"kalvenor://connect/123456789?password=s3cret&relay"}
                              << session << QByteArray("123456789?password=******&relay") << true;
        QTest::newRow("launch commands")
            << QStringList{"--connect", "123456789", "--password", "s3cret"} << session
            << QByteArray("123456789") + '\0' + "--password" + '\0' + "******" << true;
        QTest::newRow("options with their values")
            << QStringList{"--connect", "123456789", "--password=s3cret", "--switch_uuid", "s3cret"}
            << session << QByteArray("--password=******") << true;
        QTest::newRow("switch token in a link")
            << QStringList{"kalvenor://connect/123456789?Switch_UUID=s3cret&key=abc"} << session
            << QByteArray("?Switch_UUID=******&key=abc") << true;
        QTest::newRow("password link") << QStringList{"kalvenor://password/s3cret"}
                                       << QByteArray("initialLink: kalvenor://password/<redacted>")
                                       << QByteArray("kalvenor://password/******") << true;
        QTest::newRow("window argument")
            << QStringList{"multi_window", "1",
                           R"({"type":1,"id":"123456789","password":"s3cret"})"}
            << session << QByteArray(R"("id":"123456789","password":"******")") << false;
    }
    void startUpPasswordsLeaveTheCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, ready);
        QFETCH(QByteArray, kept);
        QFETCH(bool, mainWindow);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(KALVENOR_PROGRAM, args);
        QVERIFY(program.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains(ready), 30000);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY2(!shown.contains("s3cret"), shown.constData());
        QVERIFY2(shown.contains(kept), shown.constData());

        if (mainWindow) {
            QProcess ctl;
            ctl.setProcessEnvironment(env);
            ctl.start(KALVENOR_CTL, {"--pid", QString::number(program.processId()), "emit", "--to",
                                     "main", R"({"name":"on_url_scheme_received","url":"close"})"});
            QVERIFY(ctl.waitForFinished(30000));
        } else {
            program.terminate();
        }
        QVERIFY(program.waitForFinished(30000));
        output += program.readAll();
        QVERIFY2(!output.contains("s3cret"), output.constData());
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
