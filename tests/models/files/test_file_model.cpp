// The file-transfer model of a session against played events: the stand-in core records
// the calls and answers the local reads; the test posts the peer's answers and the core's
// job events on the session stream and answers the dialogs.
#include "../bridge/await_task.h"
#include "../file_dialogs.h"
#include "app/app.h"
#include "dispatch.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <limits>

using namespace kv;
using namespace standinfixture;
using filedialogs::press;
using kv::ops::Op;

namespace {

const QString kPeer = QStringLiteral("123456789");
std::atomic<int64_t> g_streamPort{0};
std::atomic<int> g_streamsOpened{0};

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void postEvent(const QJsonObject &event)
{
    standin::postOk(g_streamPort, QVariantList{0, compact(event)});
}

QJsonObject entryJson(const QString &name, int type, qint64 size = 10)
{
    return {{"entry_type", type}, {"modified_time", 1}, {"name", name}, {"size", size}};
}

QJsonObject listing(qint64 id, const QString &path, const QJsonArray &entries)
{
    return {{"id", id}, {"path", path}, {"entries", entries}};
}

// The peer's answer to a read.
void postFileDir(const QJsonObject &dir)
{
    postEvent({{"name", "file_dir"}, {"is_local", "false"}, {"value", compact(dir)}});
}

void postJobDone(qint64 id, int fileNum)
{
    postEvent({{"name", "job_done"},
               {"id", QString::number(id)},
               {"file_num", QString::number(fileNum)}});
}

EntryPtr entry(const QString &path, int type, qint64 size = 10)
{
    auto e = std::make_shared<Entry>();
    e->path = path;
    e->name = path.mid(path.lastIndexOf(u'/') + 1);
    e->entryType = type;
    e->size = size;
    return e;
}

QJsonObject peerInfo(const QString &version)
{
    return {{"name", "peer_info"},    {"version", version},        {"username", "ann"},
            {"hostname", "desk"},     {"platform", "Linux"},       {"sas_enabled", "false"},
            {"current_display", "0"}, {"displays", "[]"},          {"features", "{}"},
            {"resolutions", "[]"},    {"platform_additions", "{}"}};
}

} // namespace

class TestFileModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<FFI> m_ffi;

    FileModel &model() { return m_ffi->fileModel(); }
    JobController &jobs() { return model().jobController(); }

    // The arguments of op's calls since seq, one field each.
    QVariantList fieldOf(const QString &op, qint64 seq, const char *field)
    {
        QVariantList out;
        for (const QJsonObject &args : argsOf(op, seq))
            out << args.value(field).toVariant();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        standin::setHandler(Op::sessionStart, [](const standin::Call &call) {
            g_streamPort = call.port;
            ++g_streamsOpened;
            return standin::Outcome::deferred();
        });
        standin::setHandler(Op::sessionAddSync,
                            [](const standin::Call &) { return standin::Outcome::ok(QString()); });
        standin::setHandler(Op::mainGetHomeDir, [](const standin::Call &) {
            return standin::Outcome::ok(QStringLiteral("/home/ann"));
        });
        standin::setHandler(Op::sessionReadLocalDirSync, [](const standin::Call &call) {
            const QString path = call.text("path");
            return standin::Outcome::ok(compact(listing(
                0, path, {entryJson("docs", 1), entryJson("b.txt", 4), entryJson("a.txt", 4)})));
        });
        standin::setHandler(
            Op::sessionReadLocalEmptyDirsRecursiveSync, [](const standin::Call &call) {
                const QString path = call.text("path");
                // Two beside the folder asked about, one above.
                const QJsonArray dirs{listing(0, path + "/e1/e2", {}),
                                      listing(0, path + "/../../escape", {}),
                                      listing(0, path + "/../beside", {}),
                                      listing(0, path.section(u'/', 0, -2) + "/next", {})};
                return standin::Outcome::ok(compact(QJsonObject{{"d", dirs}}).mid(5).chopped(1));
            });

        m_context = startContext(DesktopType::fileTransfer, QStringLiteral("file transfer"), nullptr, testPlatform());
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        m_root->show();
        m_context->setRootWidget(m_root.get());
    }

    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Every test has a started file-transfer session of its own.
    void init()
    {
        m_ffi = std::make_unique<FFI>(*m_context);
        FileTransferTimings &t = m_ffi->fileModel().timings;
        t.openDelay = std::chrono::milliseconds(0);
        t.homeFallbackDelay = std::chrono::milliseconds(0);
        t.readTimeout = std::chrono::milliseconds(300);
        const int opened = g_streamsOpened;
        SessionStartOptions options;
        options.isFileTransfer = true;
        m_ffi->start(kPeer, options);
        QVERIFY(QTest::qWaitFor([&] { return g_streamsOpened > opened; }));
    }

    void cleanup()
    {
        m_ffi->dialogManager().dismissAll();
        m_ffi.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // On the peer information both panes open their home: the local one by a direct read,
    // the peer's by the listing the core sends for the empty path, which also ends the
    // Home read itself.
    void readyOpensBothPanes()
    {
        const qint64 seq = lastCallSeq();
        DebugLogCapture log;
        postEvent(peerInfo("1.4.0"));
        FileController &local = model().localController();
        FileController &remote = model().remoteController();
        QTRY_COMPARE(local.directory()->path, QStringLiteral("/home/ann"));
        QCOMPARE(local.directory()->entries.size(), 3);
        QCOMPARE(local.directory()->entries.first()->path, QStringLiteral("/home/ann/docs"));
        QTRY_VERIFY(fieldOf("sessionReadRemoteDir", seq, "path").contains(QString()));
        QTRY_VERIFY(model().fileFetcher().hasPendingRead(QString()));
        postFileDir(listing(0, "/srv/peer", {entryJson("x", 4)}));
        QTRY_COMPARE(remote.directory()->path, QStringLiteral("/srv/peer"));
        QCOMPARE(remote.homePath(), QStringLiteral("/srv/peer"));
        QVERIFY(!model().fileFetcher().hasPendingRead(QString()));
        QVERIFY(!log.contains(QStringLiteral("Failed to openDirectory /home/ann")));
    }

    // A folder removal with 3 files, a late "1", a skipped transfer, the status lines and
    // the one-way error boxes, played as the core reports them.
    void jobReplay()
    {
        const qint64 dir = jobs().addDeleteDirJob(*entry("/srv/d", 1), true, 3);
        QVERIFY(!jobs().jobDone({{"id", QString::number(dir)}, {"file_num", "0"}}));
        QVERIFY(!jobs().jobDone({{"id", QString::number(dir)}, {"file_num", "1"}}));
        QCOMPARE(jobs().job(dir)->state, JobState::none);
        QVERIFY(jobs().jobDone({{"id", QString::number(dir)}, {"file_num", "2"}}));
        QCOMPARE(jobs().job(dir)->state, JobState::done);
        QVERIFY(jobs().jobDone({{"id", QString::number(dir)}, {"file_num", "1"}}));
        QCOMPARE(jobs().job(dir)->fileNum, 2);
        QVERIFY(jobs().jobDone({{"id", "999999"}})); // no row: both panes are read again

        const qint64 t = jobs().addTransferJob(*entry("/srv/big.iso", 4, 2 * 1048576), true);
        std::shared_ptr<JobProgress> row = jobs().job(t);
        row->numEntries = 10;
        jobs().tryUpdateJobProgress({{"id", QString::number(t)},
                                     {"file_num", "2"},
                                     {"speed", "1.5"},
                                     {"finished_size", "1048576"}});
        QCOMPARE(row->getStatus(*m_context), QStringLiteral("3/10 files, 1.00 MB / 2.00 MB"));
        jobs().jobError({{"id", QString::number(t)}, {"err", "skipped"}, {"file_num", "9"}});
        QCOMPARE(row->display(*m_context), QStringLiteral("Skipped"));
        QCOMPARE(row->finishedSize, row->totalSize);
        QCOMPARE(row->getStatus(*m_context), QStringLiteral("Skipped, 10/10 files, 2.00 MB"));
        row->err.clear();
        jobs().jobDone({{"id", QString::number(t)}, {"file_num", "9"}, {"speed", "2.0"}});
        QCOMPARE(row->getStatus(*m_context), QStringLiteral("Finished, 10/10 files, 2.00 MB"));
        const qint64 empty = jobs().addTransferJob(*entry("/srv/e", 4, 0), true);
        QCOMPARE(jobs().job(empty)->getStatus(*m_context), QStringLiteral("0/0 files"));
        // A failed row says why, in the core's words.
        jobs().jobError({{"id", QString::number(empty)}, {"err", "Disk full"}, {"file_num", "0"}});
        QCOMPARE(jobs().job(empty)->getStatus(*m_context),
                 QStringLiteral("Error: Disk full, 0/0 files"));

        // Totals in either number form; another form of the record changes nothing.
        for (const char *total : {"1024", "1024.0"}) {
            row->totalSize = 0;
            jobs().updateFolderFiles(
                {{"info", QStringLiteral(R"({"id":%1,"num_entries":4,"total_size":%2})")
                              .arg(t)
                              .arg(QLatin1String(total))}});
            QCOMPARE(row->totalSize, 1024);
        }
        jobs().updateFolderFiles(
            {{"info", QStringLiteral(R"({"id":%1,"num_entries":"4","total_size":1})").arg(t)}});
        QCOMPARE(row->totalSize, 1024);

        // The resumable job: a paused row and the core told of it.
        const qint64 seq = lastCallSeq();
        jobs().loadLastJob({{"value", R"({"remote":"/srv/a","to":"/home/ann/a","show_hidden":true,
                                          "file_num":3,"is_remote":true})"}});
        const std::shared_ptr<JobProgress> resumed = jobs().jobTable().last();
        QCOMPARE(resumed->state, JobState::paused);
        QCOMPARE(resumed->jobName, QStringLiteral("/srv/a"));
        QTRY_COMPARE(callsOf("sessionAddJob", seq), 1);
        const QJsonObject added = argsOf("sessionAddJob", seq).first();
        QCOMPARE(added.value("to").toString(), QStringLiteral("/home/ann/a"));
        QCOMPARE(added.value("fileNum").toInt(), 3);
        QCOMPARE(added.value("actId").toInteger(), resumed->id);
    }

    // Numbers from the peer at the ends of the integers: clamped, never overflowing.
    void peerNumbersAtTheLimits()
    {
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr qint64 kLargestJson = kMax - 1023; // read exactly from a JSON number
        const qint64 t = jobs().addTransferJob(*entry("/srv/huge", 1, 0), true);
        const std::shared_ptr<JobProgress> row = jobs().job(t);
        jobs().updateFolderFiles(
            {{"info", QStringLiteral(R"({"id":%1,"num_entries":2,"total_size":1e300})").arg(t)}});
        QCOMPARE(row->totalSize, kMax);
        postFileDir(listing(t, "/srv/huge",
                            {entryJson("a", 4, kLargestJson), entryJson("b", 4, kLargestJson),
                             entryJson("c", 4, -5)}));
        QTRY_COMPARE(row->numEntries, 3);
        QCOMPARE(row->totalSize, kMax);

        row->fileNum = kMax;
        row->fileNumReported = true;
        QVERIFY(row->getStatus(*m_context).contains(QStringLiteral("3/3 files")));

        const qint64 dir = jobs().addDeleteDirJob(*entry("/srv/d", 1), true, 0);
        jobs().job(dir)->numEntries = std::numeric_limits<qint64>::min();
        QVERIFY(jobs().jobDone({{"id", QString::number(dir)}, {"file_num", "0"}}));
        QCOMPARE(jobs().job(dir)->state, JobState::done);
    }

    // One box for two one-way errors 1 s apart; none in the first 3 s.
    void oneWayErrorBox()
    {
        const qint64 base = QDateTime::currentMSecsSinceEpoch();
        qint64 offset = 0;
        model().timings.now = [&] { return base + 3500 + offset; };
        OverlayDialogManager &dm = m_ffi->dialogManager();
        const QJsonObject error{{"id", "5"}, {"err", "one-way-file-transfer-tip"}};
        jobs().jobError(error);
        QCOMPARE(dm.tags().size(), 1);
        dm.dismissAll();
        offset = 1000;
        jobs().jobError(error);
        QCOMPARE(dm.tags().size(), 0);
        offset = 3600;
        jobs().jobError(error);
        QCOMPARE(dm.tags().size(), 1);
        model().timings.now = nullptr;
    }

    // The tick at the first of three files: one dialog, three removals in order, then the
    // folder's empty folders; the history loses the folder and what lies below it only.
    void folderRemovalWithTick()
    {
        const qint64 seq = lastCallSeq();
        FileController &remote = model().remoteController();
        remote.removeAction({entry("/srv/docs", 1)}, false);
        QTRY_COMPARE(callsOf("sessionReadDirToRemoveRecursive", seq), 1);
        const qint64 readId =
            argsOf("sessionReadDirToRemoveRecursive", seq).first().value("actId").toInteger();
        QTRY_COMPARE(m_ffi->dialogManager().tags().size(), 1); // "Waiting"
        postFileDir(listing(readId, "/srv/docs",
                            {entryJson("a", 4), entryJson("b", 4), entryJson("sub/c", 4)}));
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        QCOMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 1);
        QVERIFY(d->findChild<QLabel *>("title")->text().endsWith(QStringLiteral("(1/3)")));
        d->findChild<QCheckBox *>("forAll")->setChecked(true);
        press(d, "OK");
        for (int i = 0; i < 3; ++i) {
            QTRY_COMPARE(callsOf("sessionRemoveFile", seq), i + 1);
            const qint64 id = argsOf("sessionRemoveFile", seq).last().value("actId").toInteger();
            postJobDone(id, i);
        }
        QTRY_COMPARE(callsOf("sessionRemoveAllEmptyDirs", seq), 1);
        QCOMPARE(fieldOf("sessionRemoveFile", seq, "fileNum"), (QVariantList{0, 1, 2}));
        QCOMPARE(fieldOf("sessionRemoveFile", seq, "path").last().toString(),
                 QStringLiteral("/srv/docs/sub/c"));
        QCOMPARE(argsOf("sessionRemoveAllEmptyDirs", seq).first().value("path").toString(),
                 QStringLiteral("/srv/docs"));
        QCOMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 0);
        const std::shared_ptr<JobProgress> row = jobs().jobTable().last();
        QCOMPARE(row->type, JobType::deleteDir);
        QCOMPARE(row->state, JobState::done);
        QVERIFY(m_ffi->dialogManager().tags().isEmpty());
    }

    // A drive adds no row; a refused file reads "Cancel", never "Finished".
    void refusedRemovalAndDrive()
    {
        FileController &local = model().localController();
        local.removeAction({entry("/", 3), entry("/home/ann/a.txt", 4)}, true);
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        QCOMPARE(d->findChild<QLabel *>("content")->text(), QStringLiteral("/home/ann/a.txt"));
        QVERIFY(!d->findChild<QCheckBox *>("forAll"));
        // The title is drawn whole (wrapped in the dialog's 400 px) and the buttons read
        // Cancel, then OK.
        QLabel *title = d->findChild<QLabel *>("title");
        QTRY_VERIFY(title->width() > 0);
        QVERIFY(title->height() >= title->heightForWidth(title->width()));
        QVERIFY(d->findChild<QPushButton *>("Cancel")->geometry().right() <
                d->findChild<QPushButton *>("OK")->geometry().left());
        press(d, "Cancel");
        QTRY_COMPARE(jobs().jobTable().size(), 1);
        const std::shared_ptr<JobProgress> row = jobs().jobTable().first();
        QTRY_COMPARE(row->err, QStringLiteral("cancel"));
        QCOMPARE(row->state, JobState::error);
        QCOMPARE(row->display(*m_context), QStringLiteral("Cancel"));
        QCOMPARE(row->getStatus(*m_context), QStringLiteral("Cancel"));
    }

    // The removal dialog's body is 400 px wide whatever the title's length: a title longer
    // than that wraps, and the icon with the title stand centred over the body.
    void removeDialogShape_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("English") << QString();
        QTest::newRow("German") << QStringLiteral(
            "Sind Sie sicher, dass Sie diese Datei löschen möchten?");
    }
    void removeDialogShape()
    {
        QFETCH(QString, title);
        if (!title.isEmpty())
            QVERIFY(standin::overrideScenario(
                QStringLiteral("translations.*"),
                QJsonObject{
                    {QStringLiteral("Are you sure you want to delete this file?"), title}}));
        model().remoteController().removeAction({entry("/srv/x.txt", 4)}, false);
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        standin::clearScenarioOverrides();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto *content = d->findChild<QLabel *>(QStringLiteral("content"))->parentWidget();
        auto *label = d->findChild<QLabel *>(QStringLiteral("title"));
        auto *icon = d->findChild<QWidget *>(QStringLiteral("warningIcon"));
        QCOMPARE(content->width(), 400);
        const QRect body(content->mapTo(d, QPoint(0, 0)), content->size());
        const QRect heading = QRect(icon->mapTo(d, QPoint(0, 0)), icon->size())
                                  .united(QRect(label->mapTo(d, QPoint(0, 0)), label->size()));
        QVERIFY2(body.left() <= heading.left() && heading.right() <= body.right(),
                 qPrintable(QStringLiteral("title %1..%2, body %3..%4")
                                .arg(heading.left())
                                .arg(heading.right())
                                .arg(body.left())
                                .arg(body.right())));
        QVERIFY2(
            std::abs(heading.center().x() - body.center().x()) <= 2,
            qPrintable(QStringLiteral("%1 %2").arg(heading.center().x()).arg(body.center().x())));
        // Every line of the title is drawn.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        press(d, "Cancel");
        QTRY_COMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 0);
    }

    // Removals on both panes at once: each waits for the answer of its own job.
    void removalsOnBothPanes()
    {
        const qint64 seq = lastCallSeq();
        model().localController().removeAction({entry("/home/ann/a.txt", 4)}, true);
        model().remoteController().removeAction({entry("/srv/x.txt", 4)}, false);
        QTRY_COMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 2);
        for (CustomAlertDialog *d : m_root->findChildren<CustomAlertDialog *>("removeDialog"))
            press(d, "OK");
        QTRY_COMPARE(callsOf("sessionRemoveFile", seq), 2);
        const QList<QJsonObject> calls = argsOf("sessionRemoveFile", seq);
        const qint64 first = calls[0].value("actId").toInteger();
        const qint64 second = calls[1].value("actId").toInteger();
        QVERIFY(first != second);
        // The second job's answer must not end the first one's wait.
        postJobDone(second, 0);
        QTRY_COMPARE(jobs().job(second)->state, JobState::done);
        QVERIFY(jobs().jobResultListener().isListening(first));
        postJobDone(first, 0);
        QTRY_COMPARE(jobs().job(first)->state, JobState::done);
        QTRY_VERIFY(!jobs().jobResultListener().isListening(first));
    }

    // A local folder's removal listing is answered only by this computer's side, and
    // whatever folder the answer names only the files below the chosen one are removed: a
    // peer's listing carrying the same job id picks nothing, with the tick or without.
    void removalAnswersMatchSide()
    {
        const qint64 seq = lastCallSeq();
        model().localController().removeAction({entry("/home/ann/docs", 1)}, true);
        QTRY_COMPARE(callsOf("sessionReadDirToRemoveRecursive", seq), 1);
        const QJsonObject read = argsOf("sessionReadDirToRemoveRecursive", seq).first();
        QVERIFY(!read.value("isRemote").toBool());
        const qint64 readId = read.value("actId").toInteger();
        // The peer's answer with the local job's id.
        postFileDir(listing(readId, "/home/ann/.ssh", {entryJson("id_ed25519", 4)}));
        // This computer's answer, naming another folder.
        postEvent({{"name", "file_dir"},
                   {"is_local", "true"},
                   {"value",
                    compact(listing(readId, "/etc", {entryJson("a", 4), entryJson("sub/b", 4)}))}});
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        QVERIFY(
            d->findChild<QLabel *>("content")->text().endsWith(QStringLiteral("/home/ann/docs/a")));
        d->findChild<QCheckBox *>("forAll")->setChecked(true);
        press(d, "OK");
        for (int i = 0; i < 2; ++i) {
            QTRY_COMPARE(callsOf("sessionRemoveFile", seq), i + 1);
            postJobDone(argsOf("sessionRemoveFile", seq).last().value("actId").toInteger(), i);
        }
        QCOMPARE(fieldOf("sessionRemoveFile", seq, "path"),
                 (QVariantList{QStringLiteral("/home/ann/docs/a"),
                               QStringLiteral("/home/ann/docs/sub/b")}));
        QTRY_COMPARE(callsOf("sessionRemoveAllEmptyDirs", seq), 1);
        QCOMPARE(argsOf("sessionRemoveAllEmptyDirs", seq).first().value("path").toString(),
                 QStringLiteral("/home/ann/docs"));
    }

    // A listing that never comes: the "Waiting" overlay goes and the next entry is asked.
    void failedRecursiveListing()
    {
        DebugLogCapture log;
        model().remoteController().removeAction({entry("/srv/gone", 1), entry("/srv/y.txt", 4)},
                                                false);
        QTRY_COMPARE(m_ffi->dialogManager().tags().size(), 1);
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        QCOMPARE(m_ffi->dialogManager().tags().size(), 1); // the loading overlay has gone
        QVERIFY(log.contains(QStringLiteral("remove error: Failed to read dir, timeout")));
        press(d, "Cancel");
    }

    // Peer names that lead out of the folder write and remove nothing.
    void hostileNames()
    {
        const qint64 seq = lastCallSeq();
        FileController &remote = model().remoteController();
        DirectoryData dest = model().localController().directoryData();
        dest.directory->path = QStringLiteral("/home/ann");
        remote.sendFiles({entry("/srv/..", 4)}, false, dest);
        auto climbing = entry("/srv/x", 4);
        climbing->name = QStringLiteral("../../.bashrc");
        remote.sendFiles({climbing}, false, dest);
        // Local names that a Windows peer reads as a drive, alone or with a name after it.
        DirectoryData windows = remote.directoryData();
        windows.directory->path = QStringLiteral("C:\\Users\\ann");
        windows.options->isWindows = true;
        model().localController().sendFiles(
            {entry("/home/ann/C:", 4), entry("/home/ann/C:x", 4), entry("/home/ann/C:d", 1)}, true,
            windows);
        QCOMPARE(jobs().jobTable().size(), 5);
        for (const auto &row : jobs().jobTable())
            QCOMPARE(row->state, JobState::error);

        remote.removeAction({entry("/srv/docs", 1)}, false);
        QTRY_COMPARE(callsOf("sessionReadDirToRemoveRecursive", seq), 1);
        const qint64 readId =
            argsOf("sessionReadDirToRemoveRecursive", seq).first().value("actId").toInteger();
        postFileDir(listing(readId, "/srv/docs", {entryJson("ok", 4), entryJson("../../x", 4)}));
        QTRY_COMPARE(jobs().jobTable().size(), 6);
        QCOMPARE(jobs().jobTable().last()->state, JobState::error);
        QTRY_COMPARE(m_ffi->dialogManager().tags().size(), 0);
        QCOMPARE(callsOf("sessionSendFiles", seq), 0);
        QCOMPARE(callsOf("sessionRemoveFile", seq), 0);
        QCOMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 0);
    }

    // An upload re-creates the nested empty folders on the peer (never one outside the
    // folder sent, beside it or above), also of a folder from outside the pane's folder; a
    // download from a peer older than 1.3.3 reads none.
    void emptyFolders()
    {
        postEvent(peerInfo("1.2.0"));
        QTRY_COMPARE(m_ffi->ffiModel().peerInfo().version, QStringLiteral("1.2.0"));
        const qint64 seq = lastCallSeq();
        FileController &local = model().localController();
        QTRY_COMPARE(local.directory()->path, QStringLiteral("/home/ann"));
        DirectoryData dest = model().remoteController().directoryData();
        dest.directory->path = QStringLiteral("/srv/peer");
        local.sendFiles({local.directory()->entries.first()}, true, dest);
        QTRY_COMPARE(callsOf("sessionCreateDir", seq), 1);
        const QJsonObject sent = argsOf("sessionSendFiles", seq).first();
        QCOMPARE(sent.value("to").toString(), QStringLiteral("/srv/peer/docs"));
        QVERIFY(sent.value("isDir").toBool());
        const QJsonObject made = argsOf("sessionCreateDir", seq).first();
        QCOMPARE(made.value("path").toString(), QStringLiteral("/srv/peer/docs/e1/e2"));
        QVERIFY(made.value("isRemote").toBool());

        // A folder dropped from outside the pane's folder: its empty folders are made too.
        const qint64 seqDrop = lastCallSeq();
        local.sendFiles({entry("/media/usb/pics", 1)}, true, dest);
        QTRY_COMPARE(callsOf("sessionCreateDir", seqDrop), 1);
        QCOMPARE(argsOf("sessionCreateDir", seqDrop).first().value("path").toString(),
                 QStringLiteral("/srv/peer/pics/e1/e2"));

        const qint64 seq2 = lastCallSeq();
        model().remoteController().sendFiles({entry("/srv/peer/pics", 1)}, false,
                                             model().localController().directoryData());
        QTRY_COMPARE(callsOf("sessionSendFiles", seq2), 1);
        QCOMPARE(callsOf("sessionReadRemoteEmptyDirsRecursiveSync", seq2), 0);
        // Calls are handled in order: every folder made above is in the log by now.
        QCOMPARE(fieldOf("sessionCreateDir", seq, "path"),
                 (QVariantList{"/srv/peer/docs/e1/e2", "/srv/peer/pics/e1/e2"}));
    }

    // Three conflicts in one run, the tick and Skip: one dialog, three skip answers; a
    // question after the run is asked again. Cancel cancels the job and reads "Cancel".
    void overwriteQuestions()
    {
        const qint64 seq = lastCallSeq();
        QCoro::waitFor(model().evtLoop().onReady());
        for (int i = 0; i < 3; ++i)
            postEvent({{"name", "override_file_confirm"},
                       {"id", "7"},
                       {"file_num", QString::number(i)},
                       {"read_path", QStringLiteral("/srv/f%1").arg(i)},
                       {"is_identical", i == 0 ? "true" : "false"},
                       {"is_upload", "true"}});
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "overwriteDialog")));
        QVERIFY(d->findChild<QLabel *>("identical"));
        d->findChild<QCheckBox *>("forAll")->setChecked(true);
        press(d, "Skip");
        QTRY_COMPARE(callsOf("sessionSetConfirmOverrideFile", seq), 3);
        QCOMPARE(fieldOf("sessionSetConfirmOverrideFile", seq, "needOverride"),
                 (QVariantList{false, false, false}));
        QCOMPARE(fieldOf("sessionSetConfirmOverrideFile", seq, "remember"),
                 (QVariantList{true, true, true}));
        QCOMPARE(fieldOf("sessionSetConfirmOverrideFile", seq, "fileNum"), (QVariantList{0, 1, 2}));
        QCOMPARE(filedialogs::shownCount(m_root.get(), "overwriteDialog"), 0);

        const qint64 id = jobs().addTransferJob(*entry("/home/ann/a.txt", 4), false);
        postEvent({{"name", "override_file_confirm"},
                   {"id", QString::number(id)},
                   {"file_num", "0"},
                   {"read_path", "/srv/a.txt"},
                   {"is_identical", "false"},
                   {"is_upload", "true"}});
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "overwriteDialog")));
        QVERIFY(!d->findChild<QCheckBox *>("forAll")->isChecked());
        press(d, "Cancel");
        QTRY_COMPARE(callsOf("sessionCancelJob", seq), 1);
        QTRY_COMPARE(jobs().job(id)->display(*m_context), QStringLiteral("Cancel"));
        QCOMPARE(jobs().job(id)->state, JobState::done);
        QCOMPARE(callsOf("sessionSetConfirmOverrideFile", seq), 3);
    }

    // A Windows peer: "/C:" opens the drive, ".." at a drive's root opens the drive list,
    // Back returns; a read that gets no answer leaves the pane and is only logged.
    void windowsNavigation()
    {
        const qint64 seq = lastCallSeq();
        FileController &remote = model().remoteController();
        remote.options()->isWindows = true;
        remote.openDirectory(QStringLiteral("/C:"));
        QTRY_VERIFY(fieldOf("sessionReadRemoteDir", seq, "path").contains(QStringLiteral("C:\\")));
        postFileDir(listing(0, "C:\\", {entryJson("Users", 1)}));
        QTRY_COMPARE(remote.directory()->path, QStringLiteral("C:\\"));
        QCOMPARE(remote.directory()->entries.first()->path, QStringLiteral("C:\\Users"));
        remote.goToParentDirectory();
        QTRY_VERIFY(fieldOf("sessionReadRemoteDir", seq, "path").contains(QStringLiteral("/")));
        postFileDir(listing(0, "/", {entryJson("C:", 3), entryJson("D:", 3)}));
        QTRY_COMPARE(remote.directory()->path, QStringLiteral("/"));
        QCOMPARE(remote.history(), (QStringList{QString(), QStringLiteral("C:\\")}));
        remote.goBack();
        QTRY_COMPARE(callsOf("sessionReadRemoteDir", seq), 3);
        postFileDir(listing(0, "C:\\", {}));
        QTRY_COMPARE(remote.directory()->path, QStringLiteral("C:\\"));
        QCOMPARE(remote.history(), QStringList{QString()});

        // A toast shown by an earlier step may time out during the read's wait; what counts
        // is that the failed read shows none of its own.
        const auto toastTexts = [this] {
            QStringList texts;
            for (const QLabel *toast : m_root->findChildren<QLabel *>("kvToast"))
                texts << toast->text();
            return texts;
        };
        const QStringList earlier = toastTexts();
        DebugLogCapture log;
        QVERIFY(!QCoro::waitFor(remote.tryOpenDirectory(QStringLiteral("D:\\gone"))));
        QVERIFY(log.contains(QStringLiteral("Failed to openDirectory D:\\gone")));
        for (const QString &text : toastTexts())
            QVERIFY2(earlier.contains(text), qPrintable(QStringLiteral("new toast: ") + text));
        QCOMPARE(remote.directory()->path, QStringLiteral("C:\\"));
    }

    // After a folder's removal the history loses that folder and what lies below it, not a
    // sibling whose name starts alike.
    void historyAfterRemoval()
    {
        FileController &local = model().localController();
        for (const char *path : {"/srv/docs", "/srv/docs/a", "/srv/docs2", "/x"})
            QCoro::waitFor(local.openDirectory(QString::fromLatin1(path)));
        QVERIFY(local.history().contains(QStringLiteral("/srv/docs/a")));
        local.sendRemoveEmptyDir(QStringLiteral("/srv/docs"), 1);
        QCOMPARE(local.history(), (QStringList{QString(), QStringLiteral("/srv/docs2")}));
    }

    // The per-peer options: hidden files shown for any stored text ("N" included), the last
    // folder reopened, and both written back on close.
    void peerOptions()
    {
        standin::setHandler(Op::sessionGetPeerOption, [](const standin::Call &call) {
            const QString name = call.text("name");
            if (name == u"local_show_hidden")
                return standin::Outcome::ok(QStringLiteral("N"));
            if (name == u"remote_dir")
                return standin::Outcome::ok(QStringLiteral("/srv/last"));
            return standin::Outcome::ok(QString());
        });
        const qint64 seq = lastCallSeq();
        postEvent(peerInfo("1.4.0"));
        FileController &local = model().localController();
        QTRY_COMPARE(local.directory()->path, QStringLiteral("/home/ann"));
        QVERIFY(local.options()->showHidden);
        QVERIFY(argsOf("sessionReadLocalDirSync", seq).first().value("showHidden").toBool());
        QTRY_VERIFY(
            fieldOf("sessionReadRemoteDir", seq, "path").contains(QStringLiteral("/srv/last")));
        standin::setHandler(Op::sessionGetPeerOption, {});

        // The call log hides peer option values (they may be secrets): the core's side
        // keeps what it is given.
        static QMap<QString, QString> written;
        written.clear();
        standin::setHandler(Op::sessionPeerOption, [](const standin::Call &call) {
            written.insert(call.text("name"), call.text("value"));
            return standin::Outcome::ok();
        });
        testing::await(model().close());
        standin::setHandler(Op::sessionPeerOption, {});
        QCOMPARE(written.value("local_dir"), QStringLiteral("/home/ann"));
        QCOMPARE(written.value("local_show_hidden"), QStringLiteral("Y"));
        QCOMPARE(written.value("remote_show_hidden"), QString());
        QVERIFY(written.contains("remote_dir"));
        QVERIFY(local.directory()->path.isEmpty());
    }

    // A core that fails an answer does not stop the loop: the next question is asked.
    void overwriteLoopSurvivesFailure()
    {
        standin::setHandler(Op::sessionSetConfirmOverrideFile, [](const standin::Call &) {
            return standin::Outcome::error(QStringLiteral("core-failure"),
                                           QStringLiteral("the peer went away"));
        });
        QCoro::waitFor(model().evtLoop().onReady());
        const QJsonObject question{{"name", "override_file_confirm"},
                                   {"id", "x"},
                                   {"file_num", "0"},
                                   {"read_path", "/srv/a"},
                                   {"is_identical", "false"},
                                   {"is_upload", "false"}};
        const qint64 seq = lastCallSeq();
        for (int round = 0; round < 2; ++round) {
            postEvent(question);
            CustomAlertDialog *d = nullptr;
            QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "overwriteDialog")));
            press(d, "OK");
            QTRY_COMPARE(callsOf("sessionSetConfirmOverrideFile", seq), round + 1);
        }
        // An id that is no number is answered for job 0.
        QCOMPARE(fieldOf("sessionSetConfirmOverrideFile", seq, "actId").first().toInt(), 0);
        standin::setHandler(Op::sessionSetConfirmOverrideFile, {});
    }

    // The peer's listing may be handled before the request's own reply: the read still
    // gets it and does not time out.
    void answerBeforeReply()
    {
        standin::setHandler(Op::sessionReadRemoteDir, [](const standin::Call &call) {
            postFileDir(listing(0, call.text("path"), {entryJson("fast", 4)}));
            return standin::Outcome::ok();
        });
        DebugLogCapture log;
        FileController &remote = model().remoteController();
        remote.options()->home = QStringLiteral("/srv"); // not the Home listing
        QCoro::waitFor(remote.openDirectory(QStringLiteral("/srv/quick")));
        standin::setHandler(Op::sessionReadRemoteDir, {});
        QCOMPARE(remote.directory()->path, QStringLiteral("/srv/quick"));
        QVERIFY(!model().fileFetcher().hasPendingRead(QStringLiteral("/srv/quick")));
        QVERIFY(!log.contains(QStringLiteral("Failed to openDirectory ")));
    }

    // A re-read keeps the pane's direction; renaming to the same name asks nothing, to a
    // taken or invalid name shows the error, to a new one asks the core.
    void sortAndRename()
    {
        FileController &local = model().localController();
        QCoro::waitFor(local.openDirectory(QStringLiteral("/home/ann")));
        local.changeSortStyle(SortBy::name, false);
        QCoro::waitFor(local.refresh());
        QCOMPARE(local.directory()->entries.last()->name, QStringLiteral("a.txt"));
        QCOMPARE(local.history().count(QStringLiteral("/home/ann")), 1);

        const qint64 seq = lastCallSeq();
        const EntryPtr file = local.directory()->entries.at(1); // b.txt
        QCoro::Task<> rename = local.renameAction(file, true);
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "renameDialog")));
        auto *field = d->findChild<DialogTextField *>("renameField");
        field->lineEdit()->setText(QStringLiteral("a.txt"));
        press(d, "OK");
        QCOMPARE(field->errorText(), std::optional<QString>(QStringLiteral("Already exists")));
        field->lineEdit()->setText(QStringLiteral("c.txt"));
        press(d, "OK");
        // The dialog stays until the core has answered the rename.
        QCOMPARE(filedialogs::shown(m_root.get(), "renameDialog"), d);
        QTRY_COMPARE(callsOf("sessionRenameFile", seq), 1);
        QCOMPARE(argsOf("sessionRenameFile", seq).first().value("newName").toString(),
                 QStringLiteral("c.txt"));
        testing::await(std::move(rename));
        QTRY_COMPARE(filedialogs::shownCount(m_root.get(), "renameDialog"), 0);
    }
};

QTEST_MAIN(TestFileModel)
#include "test_file_model.moc"
