// The installed program: the built targets installed into a temporary prefix run from there
// (the stand-in library found next to the program), the desktop entry is valid and names
// the installed program and its icon, and a link the desktop hands to a second start reaches
// the running main process, which opens the session, while that start ends at once.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A run of the installed program with a stand-in home, an instance directory and a call log
// of its own choosing; it is killed if a test ends before it.
class Run {
public:
    Run(const QString &program, const QString &home, const QString &callLog,
        const QStringList &arguments)
        : m_callLog(callLog)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KALVENOR_STANDIN_HOME", home);
        env.insert("KALVENOR_INSTANCE_DIR", home);
        env.insert("KALVENOR_STANDIN_LOG", callLog);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, arguments);
    }
    ~Run()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess &process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    QByteArray output() { return m_output += m_process.readAll(); }

    // Whether this process asked the core to add a session with peer id.
    bool addedSession(const QString &id) const
    {
        QFile log(m_callLog);
        if (!log.open(QIODevice::ReadOnly))
            return false;
        const QRegularExpression added(
            QStringLiteral(R"("id":"%1".*"op":"sessionAddSync")").arg(id));
        return added.match(QString::fromUtf8(log.readAll())).hasMatch();
    }

private:
    QString m_callLog;
    QProcess m_process;
    QByteArray m_output;
};

QByteArray runTool(const QString &program, const QStringList &arguments, const QString &home,
                   int *exitCode = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KALVENOR_STANDIN_HOME", home);
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000))
        tool.kill();
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return tool.readAll();
}

// Whether the process answers on its control socket (`kalvenor-standin-ctl list`).
bool listed(const QString &home, qint64 pid)
{
    // One line per process: its pid, a tab, its app kind ...
    const QByteArray list = runTool(KALVENOR_CTL, {"list"}, home);
    return ('\n' + list).contains('\n' + QByteArray::number(pid) + '\t');
}

// Ends a main process through the control plane: the link "close" closes all its windows.
bool closeThroughControlPlane(const QString &home, qint64 pid)
{
    int code = -1;
    runTool(KALVENOR_CTL,
            {"--pid", QString::number(pid), "emit", "--to", "main",
             R"({"name":"on_url_scheme_received","url":"close"})"},
            home, &code);
    return code == 0;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_prefix;
    QTemporaryDir m_work;

    QString program() const { return m_prefix.filePath("bin/kalvenor"); }

private slots:
    // Installs what the build made (nothing is built here).
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid() && m_work.isValid());
        int code = -1;
        const QByteArray output =
            runTool(CMAKE_COMMAND, {"--install", KALVENOR_BUILD_DIR, "--prefix", m_prefix.path()},
                    m_work.path(), &code);
        QVERIFY2(code == 0, output.constData());
        QVERIFY(QFileInfo(program()).isExecutable());
    }

    // The entry passes the desktop's own check, starts the installed program with the link
    // (its full path: the prefix's bin directory need not be on PATH), handles the program's
    // links and names an icon installed in the hicolor theme.
    void desktopEntry()
    {
        const QString entry = m_prefix.filePath("share/applications/kalvenor.desktop");
        int code = -1;
        const QByteArray report = runTool("desktop-file-validate", {entry}, m_work.path(), &code);
        QVERIFY2(code == 0 && report.isEmpty(),
                 "desktop-file-validate (desktop-file-utils, scripts/packages.txt): " + report);

        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QHash<QString, QString> keys;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0)
                keys.insert(line.left(equals), line.mid(equals + 1));
        }
        QCOMPARE(keys.value("Exec"), program() + " %u");
        QVERIFY(keys.value("MimeType").split(u';').contains("x-scheme-handler/kalvenor"));
        const QString icon = keys.value("Icon");
        QVERIFY(!icon.isEmpty());
        QFile svg(m_prefix.filePath("share/icons/hicolor/scalable/apps/" + icon + ".svg"));
        QVERIFY2(svg.open(QIODevice::ReadOnly), qPrintable(svg.fileName()));
        QVERIFY(svg.readAll().contains("<svg"));
    }

    // The installed program starts with the installed stand-in library, answers on its
    // control socket and ends when the control plane closes it.
    void installedProgramRuns()
    {
        const QString home = m_work.filePath("runs");
        Run main(program(), home, m_work.filePath("runs.log"), {});
        QVERIFY(main.process().waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(listed(home, main.pid()), main.output().constData(), 30000);
        QFile maps(QStringLiteral("/proc/%1/maps").arg(main.pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(maps.readAll().contains(QDir(m_prefix.filePath("lib")).canonicalPath().toUtf8() +
                                        "/libkalvenor-standin.so"));

        // A link that comes before the main window has shown finds nobody to take it.
        QTRY_VERIFY_WITH_TIMEOUT(main.output().contains("active window changed: {0}"), 30000);
        QVERIFY(closeThroughControlPlane(home, main.pid()));
        QVERIFY2(main.process().waitForFinished(30000), main.output().right(900).constData());
        QVERIFY2(main.output().contains("Start closing Kalvenor..."), main.output().constData());
        QCOMPARE(main.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(main.process().exitCode() == 0, main.output().right(6000).constData());
    }

    // The desktop runs `kalvenor LINK` for every link. The first start, with no main process
    // running, is the main process and opens the link itself, its main window hidden; a later
    // start hands its link to it and ends within two seconds; a start whose link cannot be
    // handed over (the link socket is gone) handles it itself rather than drop it.
    void linksFromTheDesktop()
    {
        const QString home = m_work.filePath("links");
        Run first(program(), home, m_work.filePath("first.log"), {"kalvenor://connect/111111111"});
        QVERIFY(first.process().waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(first.addedSession("111111111"), first.output().constData(),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(first.output().contains("handled by uni links: true"), 10000);
        QVERIFY(!first.output().contains("active window changed: {0"));

        Run second(program(), home, m_work.filePath("second.log"),
                   {"kalvenor://connect/222222222?password=s3cret"});
        QElapsedTimer clock;
        clock.start();
        QVERIFY(second.process().waitForFinished(10000));
        const qint64 took = clock.elapsed();
        QVERIFY2(took < 2000, qPrintable(QStringLiteral("the second start took %1 ms").arg(took)));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QVERIFY2(second.process().exitCode() == 0, second.output().constData());
        QVERIFY(second.output().contains("uni links: passed to the running instance"));
        QVERIFY(!second.output().contains("s3cret"));
        QTRY_VERIFY2_WITH_TIMEOUT(first.addedSession("222222222"), first.output().constData(),
                                  30000);
        QVERIFY(!second.addedSession("222222222"));

        // The main process runs on, but nothing can reach it through the link socket.
        QVERIFY(QFile::remove(home + "/sockets/links.sock"));
        Run third(program(), home, m_work.filePath("third.log"), {"kalvenor://connect/333333333"});
        QVERIFY(third.process().waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(third.addedSession("333333333"), third.output().constData(),
                                  30000);
        QVERIFY(third.output().contains("uni links: no running instance takes the link"));
        QVERIFY(!first.addedSession("333333333"));

        for (Run *run : {&third, &first}) {
            QTRY_VERIFY_WITH_TIMEOUT(listed(home, run->pid()), 30000);
            // The first process shows two sessions as tabs of one window, which would ask
            // before closing them.
            int code = -1;
            runTool(KALVENOR_CTL,
                    {"--pid", QString::number(run->pid()), "set-option", "--local",
                     "enable-confirm-closing-tabs", "N"},
                    home, &code);
            QCOMPARE(code, 0);
            QVERIFY(closeThroughControlPlane(home, run->pid()));
            QVERIFY2(run->process().waitForFinished(30000), run->output().constData());
            QCOMPARE(run->process().exitStatus(), QProcess::NormalExit);
            QVERIFY2(run->process().exitCode() == 0, run->output().constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
