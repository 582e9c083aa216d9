// The stand-in core's state as the program's processes share it, through the C interface
// of the shared library: options and identity written by one process are seen by another
// (the probe, a second process with the stand-in) once saved, which happens in the
// background shortly after the write and at exit, and the favourites load answers on the
// calling window's global event stream.
#include "core_fixture.h"
#include "kalvenor_core_ops.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corefixture;

namespace {

int64_t g_port = (int64_t(5) << 32) | 100;

// A port of window 5, as the window layer numbers them.
int64_t nextPort()
{
    return g_port++;
}

// The result of an asynchronous call on port, among the messages posted.
QVariant replyOn(int64_t port, const QList<Posted> &messages)
{
    for (const Posted &p : messages) {
        if (p.port == port)
            return p.message.toList().value(1);
    }
    return QStringLiteral("<no reply>");
}

QVariant awaitReply(int64_t port)
{
    return replyOn(port, takeMessages(1));
}

QStringList favourites()
{
    const int64_t port = nextPort();
    wire_main_get_fav(port);
    return awaitReply(port).toStringList();
}

QStringList probe(const QStringList &calls)
{
    QProcess process;
    process.start(QStringLiteral(STANDIN_PROBE_PATH), calls);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        qWarning("probe failed: %s", process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestStandinStateProcesses : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set before the first call: the probe inherits it.
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home.path()));
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        store_vesk_post_cobject(&recordPost);
    }

    // An option written here is seen by a second process, and the other way round; both
    // processes have the same identity.
    void optionsAreSharedBetweenProcesses()
    {
        const int64_t set = nextPort();
        wire_main_set_option(set, text("access-mode"), text("view"));
        QCOMPARE(awaitReply(set), QVariant());
        const int64_t getId = nextPort();
        wire_main_get_my_id(getId);
        const QString id = awaitReply(getId).toString();
        QVERIFY(!id.isEmpty());

        // Saved in the background: the other process sees it soon after.
        const QStringList read = {QStringLiteral(R"(["mainGetOptionSync","access-mode"])"),
                                  QStringLiteral(R"(["mainGetMyId"])")};
        QTRY_COMPARE(probe(read),
                     (QStringList{QStringLiteral("\"view\""), QStringLiteral("\"%1\"").arg(id)}));
        const QStringList out = probe(
            {QStringLiteral(R"(["mainSetOption","verification-method","use-permanent-password"])"),
             QStringLiteral(R"(["mainSetLocalOption","theme","dark"])")});
        QCOMPARE(out, (QStringList{QStringLiteral("null"), QStringLiteral("null")}));

        // Saved when the probe ended; merged in here by the watch on the file.
        QTRY_COMPARE(syncResult(wire_main_get_option_sync(text("verification-method"))),
                     (QVariantList{QStringLiteral("use-permanent-password"), true}));
        QTRY_COMPARE(syncResult(wire_main_get_local_option(text("theme"))),
                     (QVariantList{QStringLiteral("dark"), true}));
        // What this process still had to save is kept.
        QCOMPARE(syncResult(wire_main_get_option_sync(text("access-mode"))),
                 (QVariantList{QStringLiteral("view"), true}));
    }

    // A fresh process (a restart of the library) reads what an earlier one stored.
    void optionsSurviveARestart()
    {
        QCOMPARE(probe({QStringLiteral(R"(["mainSetUserDefaultOption","view_style","adaptive"])")}),
                 QStringList{QStringLiteral("null")});
        QCOMPARE(probe({QStringLiteral(R"(["mainGetUserDefaultOption","view_style"])")}),
                 QStringList{QStringLiteral("\"adaptive\"")});
        QTRY_COMPARE(syncResult(wire_main_get_user_default_option(text("view_style"))),
                     (QVariantList{QStringLiteral("adaptive"), true}));
    }

    // Three processes writing at the same time lose none of each other's writes: every save
    // merges what another process saved meanwhile, under the cross-process lock.
    void concurrentWritersKeepEveryWrite()
    {
        QList<QProcess *> writers;
        for (const char *who : {"a", "b"}) {
            QStringList calls;
            for (int i = 0; i < 25; ++i)
                calls << QStringLiteral(R"(["mainSetOption","w-%1-%2","%2"])")
                             .arg(QLatin1String(who))
                             .arg(i);
            auto *process = new QProcess(this);
            process->start(QStringLiteral(STANDIN_PROBE_PATH), calls);
            writers << process;
        }
        for (int i = 0; i < 25; ++i) {
            const int64_t port = nextPort();
            wire_main_set_option(port, text(QStringLiteral("w-c-%1").arg(i).toUtf8()),
                                 text(QByteArray::number(i)));
            awaitReply(port);
        }
        for (QProcess *process : writers) {
            QVERIFY(process->waitForFinished(30000));
            QCOMPARE(process->exitCode(), 0);
            // What went wrong in a writer (a save it could not make) explains a missing key.
            const QByteArray errors = process->readAllStandardError();
            if (!errors.isEmpty())
                qWarning("writer: %s", errors.constData());
        }
        QStringList reads, expected;
        for (const char *who : {"a", "b", "c"}) {
            for (int i = 0; i < 25; ++i) {
                const QByteArray key =
                    QStringLiteral("w-%1-%2").arg(QLatin1String(who)).arg(i).toUtf8();
                QTRY_COMPARE(syncResult(wire_main_get_option_sync(text(key))),
                             (QVariantList{QString::number(i), true}));
                reads << QStringLiteral(R"(["mainGetOptionSync","%1"])").arg(QLatin1String(key));
                expected << QStringLiteral("\"%1\"").arg(i);
            }
        }
        // And the file has all of them.
        QTRY_COMPARE(probe(reads), expected);
    }

    // A process that ends while another holds the lock on the file (a save made slow by a
    // loaded disk) keeps trying to save its last writes, instead of dropping them after one
    // attempt; nothing would save them later.
    void lastWritesWaitForTheLock()
    {
        QProcess writer;
        writer.start(QStringLiteral(STANDIN_PROBE_PATH),
                     {QStringLiteral(R"(["mainGetOptionSync","written-at-exit"])"),
                      QStringLiteral("--wait"),
                      QStringLiteral(R"(["mainSetOption","written-at-exit","kept"])")});
        QByteArray out, err;
        auto readWriter = [&] {
            out += writer.readAllStandardOutput();
            err += writer.readAllStandardError();
        };
        // The writer has read the file; now another process holds the lock.
        QTRY_VERIFY_WITH_TIMEOUT((readWriter(), out.contains("\"\"")), 30000);
        QLockFile held(m_home.path() + QStringLiteral("/state.lock"));
        QVERIFY(held.tryLock(10000));
        writer.write("\n");
        // Written in the writer's memory, and its save found the lock taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            (readWriter(), out.contains("null") && err.contains("holds the state lock")), 30000);
        // Well past one attempt (2 s): the writer is still trying to save, not ended.
        writer.waitForFinished(5000);
        QCOMPARE(writer.state(), QProcess::Running);
        held.unlock();
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        QCOMPARE(probe({QStringLiteral(R"(["mainGetOptionSync","written-at-exit"])")}),
                 QStringList{QStringLiteral("\"kept\"")});
    }

    // Favourites stored by another process load here, in their stored order, as the event
    // "load_fav_peers" on this window's global stream.
    void favouritesLoadAnswersOnTheGlobalStream()
    {
        QCOMPARE(
            probe({QStringLiteral(R"(["mainStoreFav",["300000003","100000001","200000002"]])")}),
            QStringList{QStringLiteral("null")});
        // Taken in here once the watch on the file sees the probe's save.
        QTRY_COMPARE(favourites(),
                     (QStringList{QStringLiteral("300000003"), QStringLiteral("100000001"),
                                  QStringLiteral("200000002")}));

        const int64_t stream = nextPort();
        wire_start_global_event_stream(stream, text("main"));
        const int64_t load = nextPort();
        wire_main_load_fav_peers(load);
        const QList<Posted> messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        QString event;
        for (const Posted &p : messages) {
            if (p.port == stream)
                event = p.message.toList().value(1).toString();
        }
        const QJsonObject o = QJsonDocument::fromJson(event.toUtf8()).object();
        QCOMPARE(o.value(QStringLiteral("name")).toString(), QStringLiteral("load_fav_peers"));
        QCOMPARE(o.value(QStringLiteral("ids")).toString(),
                 QStringLiteral("300000003,100000001,200000002"));
        const QJsonArray peers =
            QJsonDocument::fromJson(o.value(QStringLiteral("peers")).toString().toUtf8()).array();
        QStringList ids;
        for (const QJsonValue &peer : peers)
            ids.append(peer.toObject().value(QStringLiteral("id")).toString());
        QCOMPARE(ids, (QStringList{QStringLiteral("300000003"), QStringLiteral("100000001"),
                                   QStringLiteral("200000002")}));

        // The online query answers on the same stream.
        wire_StringList *list = new_StringList_0(1);
        list->ptr[0] = text("300000003");
        const int64_t query = nextPort();
        wire_query_onlines(query, list);
        const QList<Posted> answer = takeMessages(2);
        QString onlines;
        for (const Posted &p : answer) {
            if (p.port == stream)
                onlines = p.message.toList().value(1).toString();
        }
        const QJsonObject q = QJsonDocument::fromJson(onlines.toUtf8()).object();
        QCOMPARE(q.value(QStringLiteral("name")).toString(),
                 QStringLiteral("callback_query_onlines"));
        QCOMPARE(q.value(QStringLiteral("offlines")).toString(), QStringLiteral("300000003"));
    }
};

QTEST_GUILESS_MAIN(TestStandinStateProcesses)
#include "test_standin_state_processes.moc"
