// The real program, offscreen, against the stand-in core: it starts, logs its start-up,
// opens a session window for a link it is given, and ends when its main window hides (here:
// the stand-in passes it the link "close").
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestProgram : public QObject {
    Q_OBJECT

private slots:
    void startsAndEndsWhenTheMainWindowHides()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(KALVENOR_PROGRAM, {});
        QVERIFY(program.waitForStarted());
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll())
                                     .contains("[MultiWindowHandler] active window changed: {0}"),
                                 30000);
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

    // A password given at start-up (in a link or after "--password") is used, yet gone
    // from the command line that other local users can read.
    void startUpPasswordsLeaveTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("link") << QStringList{"kalvenor://connect/123456789?password=s3cret&relay"};
        QTest::newRow("launch commands")
            << QStringList{"--connect", "123456789", "--password", "s3cret"};
    }
    void startUpPasswordsLeaveTheCommandLine()
    {
        QFETCH(QStringList, args);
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
        // The session window for the peer opened: the arguments were read.
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll()).contains("initializing FFI remote"),
                                 30000);
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
        QVERIFY(cmdline.open(QIODevice::ReadOnly));
        const QByteArray shown = cmdline.readAll();
        QVERIFY2(!shown.contains("s3cret"), shown.constData());
        QVERIFY(shown.contains("123456789"));
        QVERIFY(shown.contains("******"));
        QVERIFY(!output.contains("s3cret"));

        QProcess ctl;
        ctl.setProcessEnvironment(env);
        ctl.start(KALVENOR_CTL, {"--pid", QString::number(program.processId()), "emit", "--to",
                                 "main", R"({"name":"on_url_scheme_received","url":"close"})"});
        QVERIFY(ctl.waitForFinished(30000));
        QVERIFY(program.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
