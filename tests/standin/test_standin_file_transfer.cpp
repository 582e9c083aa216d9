// The stand-in's file-transfer sessions through the core's C interface, as the file-transfer
// window drives them: listings of the peer's folder, transfers compared byte for byte, the
// overwrite pause, cancels that leave the old file whole, paths and links that try to leave
// a folder, resumable jobs and a Windows peer's drive.
#include "../support/test_files.h"
#include "control.h"
#include "core_fixture.h"
#include "kalvenor_core_ops.h"
#include "scenario.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>

using namespace corefixture;
using namespace testfiles;

namespace {

const QByteArray kPeer = "111111111";    // Linux, seeded from a fixture folder
const QByteArray kWindows = "222222222"; // Windows
const QByteArray kSlow = "333333333";    // Linux, transfers at 8 MB/s
const QByteArray kMany = "555555555";    // Linux, a folder of 50,000 files
const QByteArray kLinked = "666666666";  // Linux, seeded from a fixture folder full of links

constexpr qint64 kSlowRate = 8 * 1024 * 1024;

// What a file being received is called until it is complete.
QString partialOf(const QString &path)
{
    return path + QStringLiteral(".kvpart");
}

QString tagName()
{
    return QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
}

QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QByteArray sha(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

QStringList entryNames(const QJsonObject &listing)
{
    QStringList names;
    for (const QJsonValue &entry : listing.value(QStringLiteral("entries")).toArray())
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    names.sort();
    return names;
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

class TestStandinFileTransfer : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Posted> m_pending;
    int64_t m_nextPort = 5000;
    int m_nextJob = 100;

    int64_t port() { return ++m_nextPort; }
    int job() { return ++m_nextJob; }
    QString local(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("local/") + name);
    }

    // The next event of the stream that matches (waits up to 15 s); the events before it
    // are dropped, their names kept in *skipped. Empty when none came.
    QJsonObject waitEvent(int64_t stream, const std::function<bool(const QJsonObject &)> &match,
                          QStringList *skipped = nullptr)
    {
        QDeadlineTimer deadline(15000);
        for (;;) {
            while (!m_pending.isEmpty()) {
                const Posted posted = m_pending.takeFirst();
                const QVariantList item = posted.message.toList().value(1).toList();
                if (posted.port != stream || item.value(0).toInt() != 0)
                    continue;
                const QJsonObject event = parse(item.value(1).toString());
                if (match(event))
                    return event;
                if (skipped)
                    skipped->append(event.value(QStringLiteral("name")).toString());
            }
            if (deadline.hasExpired())
                return {};
            m_pending.append(takeMessages(1));
        }
    }

    // Whether the reply to an asynchronous call came (every call before it was handled).
    bool waitReply(int64_t replyPort)
    {
        QDeadlineTimer deadline(15000);
        for (;;) {
            for (qsizetype i = 0; i < m_pending.size(); ++i) {
                if (m_pending[i].port == replyPort) {
                    m_pending.removeAt(i);
                    return true;
                }
            }
            if (deadline.hasExpired())
                return false;
            m_pending.append(takeMessages(1));
        }
    }

    QJsonObject waitNamed(int64_t stream, const QString &name, QStringList *skipped = nullptr)
    {
        return waitEvent(
            stream, [&](const QJsonObject &e) { return e.value(QStringLiteral("name")) == name; },
            skipped);
    }

    // The next event of a job: its progress, the overwrite question, done or error.
    QJsonObject waitJob(int64_t stream, int id, QStringList *skipped = nullptr)
    {
        return waitEvent(
            stream,
            [&](const QJsonObject &e) {
                if (e.value(QStringLiteral("id")).toString() == QString::number(id))
                    return true;
                const QJsonObject info = parse(e.value(QStringLiteral("info")).toString());
                return info.value(QStringLiteral("id")).toInt() == id;
            },
            skipped);
    }

    // The last event of a job, "job_done" or "job_error"; the names before it in *seen.
    QJsonObject waitJobEnd(int64_t stream, int id, QStringList *seen = nullptr)
    {
        for (;;) {
            const QJsonObject event = waitJob(stream, id);
            const QString name = event.value(QStringLiteral("name")).toString();
            if (event.isEmpty() || name == u"job_done" || name == u"job_error")
                return event;
            if (seen)
                seen->append(name);
        }
    }

    // A connected file-transfer session to peer: its id and stream.
    std::pair<QUuid, int64_t> open(const QByteArray &peer, QStringList *events = nullptr)
    {
        const QUuid id = QUuid::createUuid();
        syncResult(wire_session_add_sync(sessionId(id), text(peer), true, false, false, false,
                                         false, text({}), false, text({}), false, nullptr));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text(peer));
        const QJsonObject info = waitNamed(stream, QStringLiteral("peer_info"), events);
        if (events)
            events->append(info.value(QStringLiteral("name")).toString());
        return {id, stream};
    }

    // The listing of a "file_dir" answer to a read of the peer's path.
    QJsonObject readRemote(const QUuid &id, int64_t stream, const QString &path,
                           bool hidden = false)
    {
        wire_session_read_remote_dir(port(), sessionId(id), text(utf8(path)), hidden);
        const QJsonObject event = waitNamed(stream, QStringLiteral("file_dir"));
        return parse(event.value(QStringLiteral("value")).toString());
    }

    QJsonObject peerRoot(const QByteArray &peer)
    {
        return standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("peer-root")},
                                              {QStringLiteral("peer"), QString::fromUtf8(peer)}});
    }

    QString home(const QByteArray &peer)
    {
        return peerRoot(peer).value(QStringLiteral("home")).toString();
    }

    // Where a POSIX peer's path lies on this computer's disk: below the peer's root.
    QString disk(const QByteArray &peer, const QString &peerPath)
    {
        return peerRoot(peer).value(QStringLiteral("root")).toString() + peerPath;
    }

    void close(const QUuid &id) { wire_session_close(port(), sessionId(id)); }

    QStringList refusals() const
    {
        QStringList lines;
        for (const QByteArray &line :
             readFile(m_dir.filePath(QStringLiteral("calls.log"))).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QStringLiteral("refused")))
                lines.append(object.value(QStringLiteral("path")).toString());
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString fixture = m_dir.filePath(QStringLiteral("fixture"));
        QVERIFY(writeFile(fixture + QStringLiteral("/a.txt"), "hello"));
        QVERIFY(writeFile(fixture + QStringLiteral("/.hidden"), "psst"));
        QVERIFY(writeFile(fixture + QStringLiteral("/docs/b.txt"), "b"));
        QVERIFY(QDir().mkpath(local({})));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("outside/secret.txt")), "secret"));
        // A fixture whose links lead in circles, out of it and within it.
        const QString linked = m_dir.filePath(QStringLiteral("linked"));
        QVERIFY(writeFile(linked + QStringLiteral("/f.txt"), "f"));
        QVERIFY(QFile::link(QStringLiteral("."), linked + QStringLiteral("/loop")));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside/secret.txt")),
                            linked + QStringLiteral("/out")));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), linked + QStringLiteral("/in")));

        const QJsonObject remotes{
            {QString::fromLatin1(kPeer),
             QJsonObject{
                 {QStringLiteral("files"), QJsonObject{{QStringLiteral("seed"), fixture}}}}},
            {QString::fromLatin1(kWindows),
             QJsonObject{{QStringLiteral("platform"), QStringLiteral("Windows")},
                         {QStringLiteral("username"), QStringLiteral("ann")}}},
            {QString::fromLatin1(kSlow),
             QJsonObject{{QStringLiteral("files"),
                          QJsonObject{{QStringLiteral("rateBytesPerSec"), kSlowRate}}}}},
            {QString::fromLatin1(kLinked),
             QJsonObject{{QStringLiteral("files"), QJsonObject{{QStringLiteral("seed"), linked}}}}},
            {QString::fromLatin1(kMany),
             QJsonObject{{QStringLiteral("files"),
                          QJsonObject{{QStringLiteral("generate"),
                                       QJsonObject{{QStringLiteral("dir"), QStringLiteral("many")},
                                                   {QStringLiteral("count"), 50000}}}}}}},
        };
        const QString scenario = m_dir.filePath(QStringLiteral("scenario.json"));
        QVERIFY(writeFile(
            scenario,
            QJsonDocument(QJsonObject{{QStringLiteral("remotes"), remotes},
                                      {QStringLiteral("platform"),
                                       QJsonObject{{QStringLiteral("homeDir"), local({})}}}})
                .toJson()));
        qputenv("KALVENOR_STANDIN_SCENARIO", scenario.toUtf8());
        qputenv("KALVENOR_STANDIN_LOG", m_dir.filePath(QStringLiteral("calls.log")).toUtf8());
        standin::reloadScenario();
        store_vesk_post_cobject(&recordPost);
    }

    // Reading the empty path answers the peer's home as the peer names it ("/home/user", the
    // root being its "/"), never the root's real place; hidden entries only when asked; the
    // listing's values are JSON numbers and texts as the window reads them.
    void homeListing_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("plain") << false << QStringList{"a.txt", "docs"};
        QTest::newRow("hidden") << true << QStringList{".hidden", "a.txt", "docs"};
    }

    void homeListing()
    {
        QFETCH(bool, hidden);
        QFETCH(QStringList, names);
        const auto [id, stream] = open(kPeer);
        wire_session_read_remote_dir(port(), sessionId(id), text({}), hidden);
        const QJsonObject event = waitNamed(stream, QStringLiteral("file_dir"));
        QCOMPARE(event.value(QStringLiteral("is_local")), QJsonValue(QStringLiteral("false")));
        const QJsonObject listing = parse(event.value(QStringLiteral("value")).toString());

        const QJsonObject root = peerRoot(kPeer);
        const QString rootPath = root.value(QStringLiteral("root")).toString();
        QCOMPARE(listing.value(QStringLiteral("path")).toString(), QStringLiteral("/home/user"));
        QCOMPARE(root.value(QStringLiteral("home")).toString(), QStringLiteral("/home/user"));
        QCOMPARE(listing.value(QStringLiteral("id")), QJsonValue(0));
        QCOMPARE(entryNames(listing), names);
        for (const QJsonValue &value : listing.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject entry = value.toObject();
            const QFileInfo info(rootPath + QStringLiteral("/home/user/") +
                                 entry.value(QStringLiteral("name")).toString());
            QCOMPARE(entry.value(QStringLiteral("entry_type")), QJsonValue(info.isDir() ? 0 : 4));
            QCOMPARE(entry.value(QStringLiteral("size")),
                     QJsonValue(info.isDir() ? 0 : info.size()));
            QCOMPARE(entry.value(QStringLiteral("modified_time")),
                     QJsonValue(info.lastModified().toSecsSinceEpoch()));
        }
        close(id);
    }

    // The stand-in's home and its folder of peers are the user's alone, so that other users
    // cannot list the IDs of the peers reached: made so, and tightened when found open.
    void homeAndPeersArePrivate()
    {
        const QByteArray home = qgetenv("KALVENOR_STANDIN_HOME");
        const auto cleanup = qScopeGuard([&] { qputenv("KALVENOR_STANDIN_HOME", home); });
        const QString openHome = m_dir.filePath(QStringLiteral("open-home"));
        QVERIFY(QDir().mkpath(openHome + QStringLiteral("/peers")));
        for (const QString &dir : {openHome, openHome + QStringLiteral("/peers")})
            QVERIFY(QFile::setPermissions(dir, QFileDevice::Permissions(0x7755)));
        qputenv("KALVENOR_STANDIN_HOME", openHome.toUtf8());

        const auto [id, stream] = open(kPeer);
        wire_session_read_remote_dir(port(), sessionId(id), text({}), false);
        waitNamed(stream, QStringLiteral("file_dir"));
        close(id);
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::WriteOther | QFileDevice::ExeOther;
        for (const QString &dir : {openHome, openHome + QStringLiteral("/peers")}) {
            QVERIFY(QFileInfo(dir).isDir());
            QCOMPARE(QFileInfo(dir).permissions() & others, QFileDevice::Permissions());
        }
        QVERIFY(
            QFileInfo::exists(openHome + QStringLiteral("/peers/") + QString::fromLatin1(kPeer)));
    }

    // A 50 MB upload at the peer's rate: its size first (the total with its fraction), then
    // rising progress, then done with the same bytes on the peer.
    void uploadWithProgress()
    {
        const QString source = local(QStringLiteral("big.bin"));
        QVERIFY(writeFile(source, randomBytes(50 * 1024 * 1024, 7)));
        const auto [id, stream] = open(kSlow);
        const QString dest = home(kSlow) + QStringLiteral("/big.bin");
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(source)), text(utf8(dest)), 0,
                                false, false, false);

        // At the first progress the limit of 8 MB/s is seen; the rest goes faster.
        const QJsonObject size = waitJob(stream, act);
        QCOMPARE(size.value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("update_folder_files")));
        const QString info = size.value(QStringLiteral("info")).toString();
        QVERIFY2(info.contains(QStringLiteral("\"total_size\":52428800.0")), qPrintable(info));
        QCOMPARE(parse(info).value(QStringLiteral("num_entries")), QJsonValue(1));

        QList<qint64> finished;
        QJsonObject event;
        for (;;) {
            event = waitJob(stream, act);
            if (event.value(QStringLiteral("name")).toString() != u"job_progress")
                break;
            finished.append(event.value(QStringLiteral("finished_size")).toString().toLongLong());
            QCOMPARE(event.value(QStringLiteral("file_num")), QJsonValue(QStringLiteral("0")));
            if (finished.size() == 2)
                standin::overrideScenario(QStringLiteral("remotes.%1.files.rateBytesPerSec")
                                              .arg(QString::fromLatin1(kSlow)),
                                          0);
        }
        standin::clearScenarioOverrides();
        QCOMPARE(event.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_done")));
        QVERIFY2(finished.size() >= 2, qPrintable(QString::number(finished.size())));
        for (qsizetype i = 1; i < finished.size(); ++i)
            QVERIFY(finished[i] >= finished[i - 1]);
        QVERIFY(finished.first() < finished.last());
        QCOMPARE(sha(disk(kSlow, dest)), sha(source));
        close(id);
    }

    // An existing destination pauses the job until the window answers; skipping a single
    // file ends the job with "skipped", an answer remembered covers the job's later files.
    void overwritePause_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("remember");
        QTest::addColumn<int>("questions");
        QTest::newRow("skip one file") << 1 << false << false << 1;
        QTest::newRow("overwrite one file") << 1 << true << false << 1;
        QTest::newRow("overwrite all, remembered") << 3 << true << true << 1;
        QTest::newRow("skip all, remembered") << 3 << false << true << 1;
        QTest::newRow("overwrite each") << 3 << true << false << 3;
    }

    void overwritePause()
    {
        QFETCH(int, files);
        QFETCH(bool, overwrite);
        QFETCH(bool, remember);
        QFETCH(int, questions);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        const QString source = local(tag);
        const QString dest = home(kPeer) + u'/' + tag;
        const QString destDisk = disk(kPeer, dest);
        for (int i = 0; i < files; ++i) {
            QVERIFY(
                writeFile(source + QStringLiteral("/f%1").arg(i), "new " + QByteArray::number(i)));
            QVERIFY(writeFile(destDisk + QStringLiteral("/f%1").arg(i), "old"));
        }
        const auto [id, stream] = open(kPeer);
        const int act = job();
        const bool single = files == 1;
        wire_session_send_files(port(), sessionId(id), act,
                                text(utf8(single ? source + QStringLiteral("/f0") : source)),
                                text(utf8(single ? dest + QStringLiteral("/f0") : dest)), 0, false,
                                false, !single);
        int asked = 0;
        QJsonObject end;
        for (;;) {
            const QJsonObject event = waitJob(stream, act);
            const QString name = event.value(QStringLiteral("name")).toString();
            if (name != u"override_file_confirm" && name != u"job_progress" &&
                name != u"update_folder_files") {
                end = event;
                break;
            }
            if (name != u"override_file_confirm")
                continue;
            const int fileNum = event.value(QStringLiteral("file_num")).toString().toInt();
            QCOMPARE(fileNum, asked);
            QCOMPARE(event.value(QStringLiteral("read_path")).toString(),
                     dest + QStringLiteral("/f%1").arg(fileNum));
            QCOMPARE(event.value(QStringLiteral("is_upload")), QJsonValue(QStringLiteral("true")));
            QCOMPARE(event.value(QStringLiteral("is_identical")),
                     QJsonValue(QStringLiteral("false")));
            ++asked;
            wire_session_set_confirm_override_file(port(), sessionId(id), act, fileNum, overwrite,
                                                   remember, true);
        }
        QCOMPARE(asked, questions);
        if (single && !overwrite) {
            QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_error")));
            QCOMPARE(end.value(QStringLiteral("err")), QJsonValue(QStringLiteral("skipped")));
        } else {
            QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_done")));
            QCOMPARE(end.value(QStringLiteral("file_num")), QJsonValue(QString::number(files - 1)));
        }
        for (int i = 0; i < files; ++i)
            QCOMPARE(readFile(destDisk + QStringLiteral("/f%1").arg(i)),
                     overwrite ? "new " + QByteArray::number(i) : QByteArray("old"));
        close(id);
    }

    // A file is written beside its destination until it is complete, so a cancel leaves
    // what was there: nothing, or the old file whole, whether it comes at the overwrite
    // question or after Overwrite while the new bytes are written. The job ends without a
    // word (the window shows it as done itself) and its partial file goes.
    void cancel_data()
    {
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("overwrite"); // answered Overwrite before the cancel
        QTest::newRow("writing") << false << false;
        QTest::newRow("at the question") << true << false;
        QTest::newRow("after overwrite") << true << true;
    }

    void cancel()
    {
        QFETCH(bool, old);
        QFETCH(bool, overwrite);
        const QString source = local(QStringLiteral("cancelled.bin"));
        if (!QFileInfo::exists(source))
            QVERIFY(writeFile(source, randomBytes(4 * kSlowRate, 3)));
        const auto [id, stream] = open(kSlow);
        const QString dest = home(kSlow) + QStringLiteral("/cancelled-%1.bin").arg(tagName());
        const QString destDisk = disk(kSlow, dest);
        if (old)
            QVERIFY(writeFile(destDisk, "old"));
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(source)), text(utf8(dest)), 0,
                                false, false, false);
        if (old) {
            QCOMPARE(waitNamed(stream, QStringLiteral("override_file_confirm"))
                         .value(QStringLiteral("id")),
                     QJsonValue(QString::number(act)));
            if (overwrite)
                wire_session_set_confirm_override_file(port(), sessionId(id), act, 0, true, false,
                                                       true);
        }
        if (!old || overwrite) {
            QCOMPARE(waitNamed(stream, QStringLiteral("job_progress")).value(QStringLiteral("id")),
                     QJsonValue(QString::number(act)));
            QVERIFY(QFileInfo(partialOf(destDisk)).isFile());
            if (old)
                QCOMPARE(readFile(destDisk), QByteArray("old"));
            else
                QVERIFY(!QFileInfo::exists(destDisk));
        }
        const int64_t cancelled = port();
        wire_session_cancel_job(cancelled, sessionId(id), act);
        QVERIFY(waitReply(cancelled));
        QTRY_VERIFY(!QFileInfo::exists(partialOf(destDisk)));
        const int64_t marker = port();
        wire_session_read_remote_dir(marker, sessionId(id), text({}), false);
        QStringList before;
        waitNamed(stream, QStringLiteral("file_dir"), &before);
        QVERIFY2(!before.contains(QStringLiteral("job_done")) &&
                     !before.contains(QStringLiteral("job_error")),
                 qPrintable(before.join(u',')));
        if (old)
            QCOMPARE(readFile(destDisk), QByteArray("old"));
        else
            QVERIFY(!QFileInfo::exists(destDisk));
        close(id);
    }

    // A download never writes through a link it finds in the folder it writes to: one at the
    // file's name (dangling, or to a file elsewhere) or in the folder's place. The job ends
    // with "Access denied" and what the link leads to is untouched.
    void downloadThroughLinks_data()
    {
        QTest::addColumn<QString>("source"); // below the peer's home; the link has its name
        QTest::addColumn<QString>("target"); // below a folder of this test's
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("dangling") << "a.txt"
                                  << "planted.txt" << false;
        QTest::newRow("to a file") << "a.txt"
                                   << "kept.txt" << true;
        QTest::newRow("folder") << "docs"
                                << "folder" << true;
    }

    void downloadThroughLinks()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, targetExists);
        const QString in = local(QStringLiteral("links-") + tagName());
        const QString targetPath =
            m_dir.filePath(QStringLiteral("elsewhere/") + tagName() + u'-' + target);
        QVERIFY(QDir().mkpath(in));
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere"))));
        if (targetExists && target == u"folder")
            QVERIFY(QDir().mkpath(targetPath));
        else if (targetExists)
            QVERIFY(writeFile(targetPath, "kept"));
        QVERIFY(QFile::link(targetPath, in + u'/' + source));
        const auto [id, stream] = open(kPeer);
        const qsizetype loggedBefore = refusals().size();
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(home(kPeer) + u'/' + source)),
                                text(utf8(in + u'/' + source)), 0, false, true, source == u"docs");
        QStringList seen;
        const QJsonObject end = waitJobEnd(stream, act, &seen);
        QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_error")));
        QVERIFY2(end.value(QStringLiteral("err")).toString().startsWith(u"Access denied"),
                 qPrintable(end.value(QStringLiteral("err")).toString()));
        QVERIFY2(!seen.contains(QStringLiteral("override_file_confirm")),
                 qPrintable(seen.join(u',')));
        if (!targetExists)
            QVERIFY(!QFileInfo::exists(targetPath));
        else if (target == u"folder")
            QCOMPARE(QDir(targetPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{});
        else
            QCOMPARE(readFile(targetPath), QByteArray("kept"));
        QVERIFY(QFileInfo(in + u'/' + source).isSymLink());
        QVERIFY(refusals().size() > loggedBefore);
        close(id);
    }

    // An upload sends what lies in the folder chosen: a link to a file elsewhere (a key) is
    // left out and logged, as links to folders are; a link within the folder is sent as
    // its file.
    void uploadSkipsLinksOut()
    {
        const QString sent = local(QStringLiteral("sent"));
        QVERIFY(writeFile(sent + QStringLiteral("/a.txt"), "a"));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside/secret.txt")),
                            sent + QStringLiteral("/key")));
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside")),
                            sent + QStringLiteral("/folder")));
        QVERIFY(QFile::link(QStringLiteral("a.txt"), sent + QStringLiteral("/same")));
        const auto [id, stream] = open(kPeer);
        const QString dest = home(kPeer) + QStringLiteral("/sent");
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(sent)), text(utf8(dest)), 0,
                                false, false, true);
        const QJsonObject size = waitJob(stream, act);
        QCOMPARE(parse(size.value(QStringLiteral("info")).toString())
                     .value(QStringLiteral("num_entries")),
                 QJsonValue(2));
        QCOMPARE(waitJobEnd(stream, act).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_done")));
        const QString destDisk = disk(kPeer, dest);
        QCOMPARE(QDir(destDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"a.txt", "same"}));
        QCOMPARE(readFile(destDisk + QStringLiteral("/same")), QByteArray("a"));
        QVERIFY2(refusals().contains(sent + QStringLiteral("/key")),
                 qPrintable(refusals().join(u'\n')));
        close(id);
    }

    // A peer seeded from a folder with links copies a link within it as its file, and
    // neither enters a link in circles nor copies one that leads out.
    void seedSkipsLinks()
    {
        const QString homeDisk = disk(kLinked, home(kLinked));
        QCOMPARE(QDir(homeDisk).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"f.txt", "in"}));
        QVERIFY(!QFileInfo(homeDisk + QStringLiteral("/in")).isSymLink());
        QCOMPARE(readFile(homeDisk + QStringLiteral("/in")), QByteArray("f"));
    }

    // A path that leaves the peer's folder is refused, whatever asks for it: a read answers
    // nothing, a transfer or a removal ends with an error, nothing outside is touched, and
    // the call log says so.
    void escapesRefused_data()
    {
        QTest::addColumn<QString>("path");
        const QString rootPath = peerRoot(kPeer).value(QStringLiteral("root")).toString();
        QTest::newRow("dot-dot") << QStringLiteral("/home/user/../../../outside");
        QTest::newRow("not absolute") << QStringLiteral("../../outside");
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside")),
                            rootPath + QStringLiteral("/home/user/link-out")));
        QTest::newRow("link out") << QStringLiteral("/home/user/link-out");
    }

    void escapesRefused()
    {
        QFETCH(QString, path);
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        const auto [id, stream] = open(kPeer);
        const qsizetype loggedBefore = refusals().size();

        // The refused read answers nothing: the next answer is that of the next read.
        wire_session_read_remote_dir(port(), sessionId(id), text(utf8(path)), false);
        const QJsonObject listing = readRemote(id, stream, home(kPeer));
        QCOMPARE(listing.value(QStringLiteral("path")).toString(), home(kPeer));

        const int download = job();
        const QString downloaded = local(QStringLiteral("escaped.txt"));
        wire_session_send_files(port(), sessionId(id), download,
                                text(utf8(path + QStringLiteral("/secret.txt"))),
                                text(utf8(downloaded)), 0, false, true, false);
        const QJsonObject refusedDownload = waitJobEnd(stream, download);
        QCOMPARE(refusedDownload.value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_error")));
        QVERIFY(
            refusedDownload.value(QStringLiteral("err")).toString().startsWith(u"Access denied"));
        QVERIFY(!QFileInfo::exists(downloaded));

        const int upload = job();
        QVERIFY(writeFile(local(QStringLiteral("planted.txt")), "planted"));
        wire_session_send_files(
            port(), sessionId(id), upload, text(utf8(local(QStringLiteral("planted.txt")))),
            text(utf8(path + QStringLiteral("/planted.txt"))), 0, false, false, false);
        QCOMPARE(waitJobEnd(stream, upload).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_error")));

        const int removal = job();
        wire_session_remove_file(port(), sessionId(id), removal,
                                 text(utf8(path + QStringLiteral("/secret.txt"))), 0, true);
        QCOMPARE(waitJobEnd(stream, removal).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_error")));

        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{"secret.txt"});
        QCOMPARE(readFile(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
        QVERIFY2(refusals().size() >= loggedBefore + 4, qPrintable(refusals().join(u'\n')));
        close(id);
    }

    // A job cut by the end of its session comes back to the next file-transfer session of
    // the peer, after "peer_info"; until then its current file waits as a partial file
    // beside its name. Resumed, it gives the source's bytes: from where it was when the
    // source is as it was, from the start of that file when the source changed, and from the
    // same file when a file before it has gone (which moves the file numbers).
    void resumeAfterClose_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("unchanged") << QString();
        QTest::newRow("changed source") << QStringLiteral("changed");
        QTest::newRow("earlier file removed") << QStringLiteral("removed");
    }

    void resumeAfterClose()
    {
        QFETCH(QString, change);
        const QString remote = home(kSlow) + QStringLiteral("/resumable-") + tagName();
        QList<QByteArray> contents;
        for (int i = 0; i < 3; ++i) {
            contents.append(randomBytes(kSlowRate / 2, 11 + i));
            QVERIFY(writeFile(disk(kSlow, remote) + QStringLiteral("/part%1.bin").arg(i),
                              contents.last()));
        }
        const QString to = local(QStringLiteral("resumed-") + tagName());
        auto [id, stream] = open(kSlow);
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(remote)), text(utf8(to)), 0,
                                false, true, true);
        const QJsonObject files = waitNamed(stream, QStringLiteral("file_dir"));
        const QJsonObject listing = parse(files.value(QStringLiteral("value")).toString());
        QCOMPARE(listing.value(QStringLiteral("id")), QJsonValue(act));
        QCOMPARE(entryNames(listing), (QStringList{"part0.bin", "part1.bin", "part2.bin"}));
        waitEvent(stream, [](const QJsonObject &e) {
            return e.value(QStringLiteral("name")).toString() == u"job_progress" &&
                   e.value(QStringLiteral("file_num")).toString().toInt() >= 1;
        });
        close(id);

        // open() drops what comes before "peer_info": the offer comes after it.
        std::tie(id, stream) = open(kSlow);
        const QJsonObject offered = waitNamed(stream, QStringLiteral("load_last_job"));
        const QJsonObject record = parse(offered.value(QStringLiteral("value")).toString());
        QCOMPARE(record.value(QStringLiteral("remote")).toString(), remote);
        QCOMPARE(record.value(QStringLiteral("to")).toString(), to);
        QCOMPARE(record.value(QStringLiteral("is_remote")), QJsonValue(true));
        QCOMPARE(record.value(QStringLiteral("show_hidden")), QJsonValue(false));
        QCOMPARE(record.keys(),
                 (QStringList{"file_num", "is_remote", "remote", "show_hidden", "to"}));
        const int fileNum = record.value(QStringLiteral("file_num")).toInt(-1);
        QVERIFY2(fileNum >= 1 && fileNum <= 2, qPrintable(QString::number(fileNum)));
        const QString cut = to + QStringLiteral("/part%1.bin").arg(fileNum);
        QVERIFY(!QFileInfo::exists(cut));
        QVERIFY(QFileInfo(partialOf(cut)).isFile());
        QVERIFY(QFileInfo(partialOf(cut)).size() < contents[fileNum].size());

        const QString cutSource = disk(kSlow, remote) + QStringLiteral("/part%1.bin").arg(fileNum);
        if (change == u"changed") {
            // Same size, other bytes, a later time.
            contents[fileNum] = randomBytes(contents[fileNum].size(), 99);
            QVERIFY(writeFile(cutSource, contents[fileNum]));
            QFile file(cutSource);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                     QFileDevice::FileModificationTime));
        } else if (change == u"removed") {
            QVERIFY(QFile::remove(disk(kSlow, remote) + QStringLiteral("/part0.bin")));
        }

        const int again = job();
        wire_session_add_job(port(), sessionId(id), again, text(utf8(remote)), text(utf8(to)),
                             fileNum, false, true);
        wire_session_resume_job(port(), sessionId(id), again, true);
        QStringList seen;
        const QJsonObject end = waitJobEnd(stream, again, &seen);
        QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_done")));
        QVERIFY2(!seen.contains(QStringLiteral("override_file_confirm")),
                 qPrintable(seen.join(u',')));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readFile(to + QStringLiteral("/part%1.bin").arg(i)), contents[i]);
        QCOMPARE(QDir(to).entryList({QStringLiteral("*.kvpart")}, QDir::Files), QStringList{});
        close(id);
        // Taken up again, the job is no longer offered.
        std::tie(id, stream) = open(kSlow);
        const int64_t marker = port();
        wire_session_read_remote_dir(marker, sessionId(id), text({}), false);
        QStringList before;
        waitNamed(stream, QStringLiteral("file_dir"), &before);
        QVERIFY2(!before.contains(QStringLiteral("load_last_job")), qPrintable(before.join(u',')));
        close(id);
    }

    // A cut job that is cancelled while it waits to be resumed, or deleted from the job list
    // (which cancels it too), takes its partial file with it; a record stored before the
    // source's size and time were kept still reads, and its file starts again.
    void cancelResumable()
    {
        const QString remote = home(kSlow) + QStringLiteral("/abandoned.bin");
        QVERIFY(writeFile(disk(kSlow, remote), randomBytes(2 * kSlowRate, 21)));
        const QString to = local(QStringLiteral("abandoned.bin"));
        auto [id, stream] = open(kSlow);
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(remote)), text(utf8(to)), 0,
                                false, true, false);
        waitNamed(stream, QStringLiteral("job_progress"));
        close(id);
        QVERIFY(QFileInfo(partialOf(to)).isFile());

        std::tie(id, stream) = open(kSlow);
        waitNamed(stream, QStringLiteral("load_last_job"));
        const int again = job();
        wire_session_add_job(port(), sessionId(id), again, text(utf8(remote)), text(utf8(to)), 0,
                             false, true);
        const int64_t cancelled = port();
        wire_session_cancel_job(cancelled, sessionId(id), again);
        QVERIFY(waitReply(cancelled));
        QVERIFY(!QFileInfo::exists(partialOf(to)));
        QVERIFY(!QFileInfo::exists(to));
        close(id);

        // A record as stored before: the index and the offset only, its partial file under
        // the file's own name.
        const QString store =
            QFileInfo(peerRoot(kSlow).value(QStringLiteral("root")).toString()).path() +
            QStringLiteral("/jobs.json");
        QVERIFY(writeFile(to, "cut"));
        QVERIFY(writeFile(store, QJsonDocument(QJsonArray{QJsonObject{{"remote", remote},
                                                                      {"to", to},
                                                                      {"show_hidden", false},
                                                                      {"file_num", 0},
                                                                      {"is_remote", true},
                                                                      {"resume_offset", 3}}})
                                     .toJson()));
        std::tie(id, stream) = open(kSlow);
        const QJsonObject offered = waitNamed(stream, QStringLiteral("load_last_job"));
        QCOMPARE(parse(offered.value(QStringLiteral("value")).toString())
                     .value(QStringLiteral("to"))
                     .toString(),
                 to);
        const int old = job();
        wire_session_add_job(port(), sessionId(id), old, text(utf8(remote)), text(utf8(to)), 0,
                             false, true);
        wire_session_resume_job(port(), sessionId(id), old, true);
        const QJsonObject question = waitJob(stream, old);
        QCOMPARE(question.value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("override_file_confirm")));
        wire_session_set_confirm_override_file(port(), sessionId(id), old, 0, true, false, false);
        QCOMPARE(waitJobEnd(stream, old).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_done")));
        QCOMPARE(sha(to), sha(disk(kSlow, remote)));
        close(id);
    }

    // A Windows peer: "/" lists its drive, "C:\" is its folder, the home is named with "\",
    // and neither ".." above the drive nor another drive leaves it.
    void windowsDrive()
    {
        const auto [id, stream] = open(kWindows);
        const QJsonObject drives = readRemote(id, stream, QStringLiteral("/"));
        QCOMPARE(drives.value(QStringLiteral("path")), QJsonValue(QStringLiteral("/")));
        const QJsonArray entries = drives.value(QStringLiteral("entries")).toArray();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].toObject().value(QStringLiteral("entry_type")), QJsonValue(3));
        QCOMPARE(entries[0].toObject().value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("C:")));

        QCOMPARE(readRemote(id, stream, {}).value(QStringLiteral("path")),
                 QJsonValue(QStringLiteral("C:\\Users\\ann")));
        wire_session_read_remote_dir(port(), sessionId(id), text("C:\\..\\..\\etc"), false);
        wire_session_read_remote_dir(port(), sessionId(id), text("D:\\"), false);
        const QJsonObject drive = readRemote(id, stream, QStringLiteral("C:\\"));
        QCOMPARE(drive.value(QStringLiteral("path")), QJsonValue(QStringLiteral("C:\\")));
        QCOMPARE(entryNames(drive), QStringList{"Users"});

        // A folder sent to the peer arrives under its "\" names.
        QVERIFY(writeFile(local(QStringLiteral("win/sub/x.txt")), "x"));
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act,
                                text(utf8(local(QStringLiteral("win")))),
                                text("C:\\Users\\ann\\win"), 0, false, false, true);
        QCOMPARE(waitJobEnd(stream, act).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_done")));
        const QString rootPath = peerRoot(kWindows).value(QStringLiteral("root")).toString();
        QCOMPARE(readFile(rootPath + QStringLiteral("/Users/ann/win/sub/x.txt")), QByteArray("x"));
        close(id);
    }

    // A Windows peer's real names may hold "\": such a name is refused in either direction
    // before anything is written, and nothing lands outside the job's folder.
    void windowsNamesStayInside_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("receive") << true;
        QTest::newRow("send") << false;
    }

    void windowsNamesStayInside()
    {
        QFETCH(bool, download);
        const QString rootPath = peerRoot(kWindows).value(QStringLiteral("root")).toString();
        const QString tag = download ? QStringLiteral("wdown") : QStringLiteral("wup");
        const QString hostile = QStringLiteral("x\\..\\..\\..\\escaped-%1.txt").arg(tag);
        const QString sourceReal = download ? rootPath + QStringLiteral("/Users/ann/") + tag
                                            : local(tag + QStringLiteral("/src"));
        QVERIFY(writeFile(sourceReal + u'/' + hostile, "out"));
        QVERIFY(writeFile(sourceReal + QStringLiteral("/ok.txt"), "ok"));
        const QString source = download ? QStringLiteral("C:\\Users\\ann\\") + tag : sourceReal;
        const QString to = download ? local(tag + QStringLiteral("/in/got"))
                                    : QStringLiteral("C:\\Users\\ann\\") + tag;
        const auto [id, stream] = open(kWindows);
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(source)), text(utf8(to)), 0,
                                false, download, true);
        const QJsonObject end = waitJobEnd(stream, act);
        QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_error")));
        QCOMPARE(end.value(QStringLiteral("err")), QJsonValue(QStringLiteral("Invalid file name")));
        QStringList escaped;
        for (const QString &base : {m_dir.path(), rootPath}) {
            QDirIterator it(base, {QStringLiteral("escaped-") + tag + QStringLiteral(".txt")},
                            QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                escaped.append(it.next());
        }
        QCOMPARE(escaped, QStringList{});
        close(id);
    }

    // A file of a folder sent to a Windows peer whose name that peer cannot hold (a drive's
    // colon among them) refuses the job before anything is written.
    void windowsRefusesDriveNames()
    {
        const QString sent = local(QStringLiteral("wcolon"));
        QVERIFY(writeFile(sent + QStringLiteral("/ok.txt"), "ok"));
        QVERIFY(writeFile(sent + QStringLiteral("/sub/C:x"), "drive"));
        const auto [id, stream] = open(kWindows);
        const int act = job();
        wire_session_send_files(port(), sessionId(id), act, text(utf8(sent)),
                                text("C:\\Users\\ann\\wcolon"), 0, false, false, true);
        const QJsonObject end = waitJobEnd(stream, act);
        QCOMPARE(end.value(QStringLiteral("err")), QJsonValue(QStringLiteral("Invalid file name")));
        const QString rootPath = peerRoot(kWindows).value(QStringLiteral("root")).toString();
        QVERIFY(!QFileInfo::exists(rootPath + QStringLiteral("/Users/ann/wcolon")));
        close(id);
    }

    // A rename takes a name, never a path, and never replaces another entry.
    void rename_data()
    {
        QTest::addColumn<QByteArray>("newName");
        QTest::addColumn<QString>("err");
        QTest::newRow("slash") << QByteArray("../moved") << QStringLiteral("Invalid file name");
        QTest::newRow("backslash") << QByteArray("a\\b") << QStringLiteral("Invalid file name");
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QStringLiteral("Invalid file name");
        QTest::newRow("dot") << QByteArray(".") << QStringLiteral("Invalid file name");
        QTest::newRow("dot-dot") << QByteArray("..") << QStringLiteral("Invalid file name");
        QTest::newRow("taken") << QByteArray("taken.txt") << QStringLiteral("Already exists");
        QTest::newRow("fine") << QByteArray("renamed.txt") << QString();
    }

    void rename()
    {
        QFETCH(QByteArray, newName);
        QFETCH(QString, err);
        const QString folder = home(kPeer) + QStringLiteral("/rename");
        const QString folderDisk = disk(kPeer, folder);
        QDir(folderDisk).removeRecursively();
        QVERIFY(writeFile(folderDisk + QStringLiteral("/old.txt"), "old"));
        QVERIFY(writeFile(folderDisk + QStringLiteral("/taken.txt"), "taken"));
        const auto [id, stream] = open(kPeer);
        const int act = job();
        wire_session_rename_file(port(), sessionId(id), act,
                                 text(utf8(folder + QStringLiteral("/old.txt"))), text(newName),
                                 true);
        const QJsonObject end = waitJobEnd(stream, act);
        if (err.isEmpty()) {
            QCOMPARE(end.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_done")));
            QCOMPARE(QDir(folderDisk).entryList(QDir::Files),
                     (QStringList{"renamed.txt", "taken.txt"}));
        } else {
            QCOMPARE(end.value(QStringLiteral("err")), QJsonValue(err));
            QCOMPARE(QDir(folderDisk).entryList(QDir::Files),
                     (QStringList{"old.txt", "taken.txt"}));
            QCOMPARE(readFile(folderDisk + QStringLiteral("/taken.txt")), QByteArray("taken"));
        }
        close(id);
    }

    // Removing a folder as the window does: its files listed with the job's id, removed one
    // by one, then the folder with its empty folders.
    void removeFolder()
    {
        const QString folder = home(kPeer) + QStringLiteral("/doomed");
        const QString folderDisk = disk(kPeer, folder);
        QVERIFY(writeFile(folderDisk + QStringLiteral("/one.txt"), "1"));
        QVERIFY(writeFile(folderDisk + QStringLiteral("/deep/.two"), "2"));
        QVERIFY(QDir().mkpath(folderDisk + QStringLiteral("/empty/inner")));
        const auto [id, stream] = open(kPeer);
        const int read = job();
        wire_session_read_dir_to_remove_recursive(port(), sessionId(id), read, text(utf8(folder)),
                                                  true, true);
        const QJsonObject listing = parse(waitNamed(stream, QStringLiteral("file_dir"))
                                              .value(QStringLiteral("value"))
                                              .toString());
        QCOMPARE(listing.value(QStringLiteral("id")), QJsonValue(read));
        QCOMPARE(entryNames(listing), (QStringList{"deep/.two", "one.txt"}));

        const int removal = job();
        const QJsonArray entries = listing.value(QStringLiteral("entries")).toArray();
        for (int i = 0; i < entries.size(); ++i) {
            const QString name = entries[i].toObject().value(QStringLiteral("name")).toString();
            wire_session_remove_file(port(), sessionId(id), removal,
                                     text(utf8(folder + u'/' + name)), i, true);
            const QJsonObject done = waitJobEnd(stream, removal);
            QCOMPARE(done.value(QStringLiteral("name")), QJsonValue(QStringLiteral("job_done")));
            QCOMPARE(done.value(QStringLiteral("file_num")), QJsonValue(QString::number(i)));
        }
        wire_session_remove_all_empty_dirs(port(), sessionId(id), removal, text(utf8(folder)),
                                           true);
        QCOMPARE(waitJobEnd(stream, removal).value(QStringLiteral("name")),
                 QJsonValue(QStringLiteral("job_done")));
        QVERIFY(!QFileInfo::exists(folderDisk));
        close(id);
    }

    // A folder of 50,000 entries is listed and posted well within the window's wait (timed
    // up to its arrival, before this test reads it).
    void largeFolder()
    {
        const QString folder = home(kMany) + QStringLiteral("/many"); // seeded here, once
        const auto [id, stream] = open(kMany);
        m_pending.append(takeMessages(0));
        QElapsedTimer timer;
        timer.start();
        wire_session_read_remote_dir(port(), sessionId(id), text(utf8(folder)), false);
        QString arrived;
        while (arrived.isEmpty() && timer.elapsed() < 15000) {
            for (const Posted &posted : takeMessages(1)) {
                const QString item = posted.message.toList().value(1).toList().value(1).toString();
                if (posted.port == stream && item.contains(QStringLiteral("\"file_dir\"")))
                    arrived = item;
            }
        }
        const qint64 ms = timer.elapsed();
        const QJsonObject listing = parse(parse(arrived).value(QStringLiteral("value")).toString());
        QCOMPARE(listing.value(QStringLiteral("entries")).toArray().size(), 50000);
        qInfo("50,000 entries listed and posted in %lld ms", ms);
        // Well above the time this takes (printed above), so a loaded machine passes, yet a
        // listing that grew quadratic or stalled would not.
        QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
        close(id);
    }
};

QTEST_GUILESS_MAIN(TestStandinFileTransfer)
#include "test_standin_file_transfer.moc"
