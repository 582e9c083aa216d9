// What crosses the processes of one user: links that another process passes reach this
// process's main window, the theme reaches the other processes' windows but their main
// ones, and kalvenor-standin-ctl drives a running process. This test process plays the
// main process; probes (control_probe.cpp) with the stand-in loaded play the others.
#include "control.h"
#include "core_fixture.h"
#include "dispatch.h"
#include "ipc.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using kv::ops::Op;

// The recording post function (test_standin_control_recorder.cpp).
namespace controltest {
bool recordPost(int64_t port, const KvCObject *message);
QList<QVariant> messagesTo(int64_t port);
} // namespace controltest
using controltest::messagesTo;
using controltest::recordPost;

namespace {

QByteArray eventLine(const QJsonObject &event)
{
    const QJsonArray record{0,
                            QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact))};
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

constexpr int64_t kMainStream = (int64_t(1) << 32) | 1;

// A probe process and the lines it printed.
class Probe {
public:
    explicit Probe(const QStringList &args)
    {
        m_process.setProgram(QStringLiteral(KV_CONTROL_PROBE));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }

    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QList<QByteArray> lines()
    {
        m_output += m_process.readAllStandardOutput();
        QList<QByteArray> out = m_output.split('\n');
        out.removeLast(); // the unfinished line
        return out;
    }

    qint64 pid() const { return m_process.processId(); }

    // Closes its input, which ends it; whether it ended cleanly (sanitizers included).
    bool finish()
    {
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000))
            return false;
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Runs kalvenor-standin-ctl; its output, or a null array when it failed.
QByteArray runCtl(const QStringList &args)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ctl.start(QStringLiteral(KV_STANDIN_CTL), args);
    if (!ctl.waitForFinished(30000) || ctl.exitCode() != 0)
        return {};
    return ctl.readAllStandardOutput();
}

} // namespace

class TestStandinControlProcesses : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", m_home.path().toUtf8());
        store_vesk_post_cobject(&recordPost);
        // Start-up of the main process: the link server first, then the main stream.
        standin::dispatchAsync(Op::mainStartIpcUrlServer, 7, {});
        standin::dispatchAsync(Op::startGlobalEventStream, kMainStream, {"main"});
        QTRY_COMPARE(messagesTo(7), (QList<QVariant>{QVariantList{0, QVariant()}}));
    }

    // A link that another process passes reaches this process's main stream; the socket
    // and its directory are the user's only.
    void linkFromAnotherProcess()
    {
        const QString url = QStringLiteral("kalvenor://connect/123456789");
        Probe sender({QStringLiteral("send"), url});
        QTRY_COMPARE(messagesTo(kMainStream).size(), 1);
        QCOMPARE(
            messagesTo(kMainStream).first(),
            (QVariantList{0, QStringLiteral("{\"name\":\"on_url_scheme_received\",\"url\":\"") +
                                 url + QStringLiteral("\"}")}));
        QTRY_VERIFY(sender.lines().contains("reply [0,null]"));
        QVERIFY(sender.finish());

        const QFileInfo dir(standin::ipc::socketDir());
        QCOMPARE(dir.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                       QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        QCOMPARE(QFileInfo(standin::ipc::linkSocketPath()).ownerId(), uint(geteuid()));
    }

    // The theme chosen in the main window reaches the windows of the other processes, but
    // not their main windows.
    void themeReachesOtherProcesses()
    {
        Probe cm({QStringLiteral("listen"), QStringLiteral("cm")});
        Probe install({QStringLiteral("listen"), QStringLiteral("main")});
        QTRY_VERIFY(cm.lines().contains("ready"));
        QTRY_VERIFY(install.lines().contains("ready"));

        standin::dispatchAsync(Op::mainChangeTheme, 8, {"light"});
        QTRY_COMPARE(messagesTo(8).size(), 1);
        const QByteArray theme = eventLine({{"name", "theme"}, {"dark", "light"}});
        QTRY_VERIFY(cm.lines().contains(theme));

        // A marker after the theme: the main window of the other process got only the marker.
        const QJsonObject marker{{"name", "marker"}};
        const auto answer = standin::ipc::request(
            standin::ipc::controlSocketPath(install.pid(), QStringLiteral("main")),
            {{"cmd", "emit"}, {"event", marker}});
        QVERIFY(answer && answer->value("ok").toBool());
        QTRY_COMPARE(install.lines().last(), eventLine(marker));
        QVERIFY(!install.lines().contains(theme));
        QVERIFY(cm.finish());
        QVERIFY(install.finish());
    }

    // A stopped process that should follow the theme delays no reply of this process: the
    // other processes are told from the messenger thread, not from the reply worker.
    void stoppedProcessDelaysNoReply()
    {
        Probe cm({QStringLiteral("listen"), QStringLiteral("cm")});
        QTRY_VERIFY(cm.lines().contains("ready"));
        QCOMPARE(::kill(pid_t(cm.pid()), SIGSTOP), 0);
        QElapsedTimer timer;
        timer.start();
        standin::dispatchAsync(Op::mainChangeTheme, 20, {"dark"});
        standin::dispatchAsync(Op::mainChangeLanguage, 21, {"de"});
        standin::dispatchAsync(Op::mainGetOption, 22, {"some-option"});
        QTRY_COMPARE(messagesTo(22).size(), 1);
        QCOMPARE(messagesTo(20).size(), 1);
        QCOMPARE(messagesTo(21).size(), 1);
        // Well below the time a request to another process may take.
        QVERIFY2(timer.elapsed() < standin::ipc::kRequestTimeoutMs,
                 qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(::kill(pid_t(cm.pid()), SIGCONT), 0);
        QVERIFY(cm.finish());
    }

    // The tool lists a running process and posts events, well-formed or not, into it.
    void ctlDrivesARunningProcess()
    {
        Probe cm({QStringLiteral("listen"), QStringLiteral("cm")});
        QTRY_VERIFY(cm.lines().contains("ready"));

        const QByteArray list = runCtl({QStringLiteral("list")});
        QVERIFY2(list.contains(QByteArray::number(cm.pid()) + "\tcm\t"), list.constData());
        QVERIFY(list.contains(QByteArray::number(getpid()) + "\tmain\t"));

        const QString pid = QString::number(cm.pid());
        QVERIFY(!runCtl({"--pid", pid, "emit", R"({"name":"hello"})"}).isNull());
        QVERIFY(!runCtl({"--pid", pid, "emit", "--text", "not json"}).isNull());
        QVERIFY(!runCtl({"--pid", pid, "fail", "mainGetMyId", "error"}).isNull());
        // Without --pid, two processes are running: the tool asks which.
        QVERIFY(runCtl({"emit", R"({"name":"ambiguous"})"}).isNull());
        QTRY_VERIFY(cm.lines().contains(R"([0,"not json"])"));
        const QList<QByteArray> lines = cm.lines();
        QCOMPARE(lines.mid(lines.indexOf("ready") + 1),
                 (QList<QByteArray>{eventLine({{"name", "hello"}}), R"([0,"not json"])"}));
        QVERIFY(cm.finish());
    }
};

QTEST_GUILESS_MAIN(TestStandinControlProcesses)
#include "test_standin_control_processes.moc"
