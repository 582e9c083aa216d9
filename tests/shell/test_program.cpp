// The real program, offscreen, against the stand-in core: it starts, logs its start-up, and
// ends when its main window hides (here: the stand-in passes it the link "close").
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
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
