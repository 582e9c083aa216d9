// The file-transfer model against the stand-in's simulated peers and their real folders: the
// panes' listings, transfers compared byte for byte, empty folders, the overwrite questions
// and removals, with the dialogs answered as a user would.
#include "../bridge/await_task.h"
#include "../file_dialogs.h"
#include "../support/test_files.h"
#include "app/app.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "peer_files.h"
#include "standin_fixture.h"
#include "state.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;
using namespace standinfixture;
using namespace testfiles;
using filedialogs::press;

namespace {

const QString kPeer = QStringLiteral("700000001");    // Linux, 1.4.0
const QString kOld = QStringLiteral("700000002");     // Linux, 1.2.0
const QString kWindows = QStringLiteral("700000003"); // Windows, 1.4.0

// The peer's home as the peer names it ("/home/user": its folder is the peer's "/").
QString peerHome(const QString &peer)
{
    return standin::PeerFiles::of(peer).home();
}

// The peer's home on this computer's disk.
QString realHome(const QString &peer)
{
    const standin::PeerFiles files = standin::PeerFiles::of(peer);
    QString why;
    return files.resolve(files.home(), &why).value_or(QString());
}

} // namespace

class TestFileModelStandin : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;
    std::unique_ptr<FFI> m_ffi;

    QString localHome() const { return m_home.filePath(QStringLiteral("local")); }
    FileModel &model() { return m_ffi->fileModel(); }
    FileController &local() { return model().localController(); }
    FileController &remote() { return model().remoteController(); }

    // A file-transfer session to peer whose panes have both opened a folder.
    bool open(const QString &peer)
    {
        m_ffi = std::make_unique<FFI>(*m_context);
        model().timings.openDelay = std::chrono::milliseconds(0);
        model().timings.homeFallbackDelay = std::chrono::milliseconds(0);
        SessionStartOptions options;
        options.isFileTransfer = true;
        m_ffi->start(peer, options);
        return QTest::qWaitFor([&] {
            return !local().directory()->path.isEmpty() && !remote().directory()->path.isEmpty();
        });
    }

    void closeSession()
    {
        if (!m_ffi)
            return;
        m_ffi->dialogManager().dismissAll();
        testing::await(model().close());
        testing::await(m_ffi->close());
        m_ffi.reset();
    }

    static EntryPtr entryNamed(FileController &pane, const QString &name)
    {
        for (const EntryPtr &entry : pane.directory()->entries)
            if (entry->name == name)
                return entry;
        return nullptr;
    }

    static QStringList names(FileController &pane)
    {
        QStringList out;
        for (const EntryPtr &entry : pane.directory()->entries)
            out << entry->name;
        out.sort();
        return out;
    }

private slots:
    void initTestCase()
    {
        const QByteArray scenario = QStringLiteral(R"({"platform": {"homeDir": "%1"},
            "remotes": {"%2": {"platform": "Linux", "version": "1.4.0"},
                        "%3": {"platform": "Linux", "version": "1.2.0"},
                        "%4": {"platform": "Windows", "version": "1.4.0"}}})")
                                        .arg(localHome(), kPeer, kOld, kWindows)
                                        .toUtf8();
        QVERIFY(useHome(m_home.path(), scenario));
        QVERIFY(QDir().mkpath(localHome()));
        m_context = startContext(DesktopType::fileTransfer, QStringLiteral("file transfer"));
        m_root = std::make_unique<QWidget>();
        m_root->resize(900, 700);
        m_root->show();
        m_context->setRootWidget(m_root.get());
    }

    void cleanup() { closeSession(); }

    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The stored folders go to the test's home while it is still there.
        standin::State::instance().flush();
    }

    // On the peer information both panes list their homes as they are on disk; after the
    // panes went elsewhere and the session was closed, the next session reopens there.
    void panesOpenHomeAndReopen()
    {
        QVERIFY(writeFile(localHome() + "/nav/here.txt", "l"));
        QVERIFY(writeFile(realHome(kPeer) + "/pnav/there.txt", "p"));
        QVERIFY(open(kPeer));
        QCOMPARE(local().directory()->path, localHome());
        QCOMPARE(remote().directory()->path, peerHome(kPeer));
        QCOMPARE(remote().homePath(), peerHome(kPeer));
        QVERIFY(names(local()).contains(QStringLiteral("nav")));
        QVERIFY(names(remote()).contains(QStringLiteral("pnav")));

        QCoro::waitFor(local().openDirectory(localHome() + "/nav"));
        QCoro::waitFor(remote().openDirectory(peerHome(kPeer) + "/pnav"));
        QCOMPARE(names(remote()), QStringList{QStringLiteral("there.txt")});
        closeSession();

        QVERIFY(open(kPeer));
        QTRY_COMPARE(local().directory()->path, localHome() + "/nav");
        QTRY_COMPARE(remote().directory()->path, peerHome(kPeer) + "/pnav");
        QCOMPARE(names(local()), QStringList{QStringLiteral("here.txt")});
        QCOMPARE(names(remote()), QStringList{QStringLiteral("there.txt")});

        // The peer's Home reads its home again; the next tests start there.
        QCoro::waitFor(remote().goToHomeDirectory());
        QTRY_COMPARE(remote().directory()->path, peerHome(kPeer));
        QCOMPARE(remote().homePath(), peerHome(kPeer));
        QCoro::waitFor(local().goToHomeDirectory());
        QCOMPARE(local().directory()->path, localHome());
    }

    // A folder with a file and nested empty folders goes to the other side: the job counts
    // the file's size, its bytes arrive, and the empty folders are made there except on a
    // download from a peer older than 1.3.3, which cannot list them. A Windows peer's paths
    // are mapped to and from its own separators.
    void emptyFolders_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("made");
        QTest::newRow("upload") << kPeer << true << true;
        QTest::newRow("upload to 1.2.0") << kOld << true << true;
        QTest::newRow("download") << kPeer << false << true;
        QTest::newRow("download from 1.2.0") << kOld << false << false;
        QTest::newRow("upload to Windows") << kWindows << true << true;
        QTest::newRow("download from Windows") << kWindows << false << true;
    }

    void emptyFolders()
    {
        QFETCH(QString, peer);
        QFETCH(bool, upload);
        QFETCH(bool, made);
        const QString name =
            QStringLiteral("tree-") +
            QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u'.');
        const QString from = (upload ? localHome() : realHome(peer)) + u'/' + name;
        const QString to = (upload ? realHome(peer) : localHome()) + u'/' + name;
        const QByteArray bytes = randomBytes(300 * 1024, 11);
        QVERIFY(writeFile(from + "/sub/a.bin", bytes));
        QVERIFY(QDir().mkpath(from + "/e1/e2"));
        QVERIFY(QDir().mkpath(from + "/e3"));
        QVERIFY(open(peer));

        FileController &source = upload ? local() : remote();
        FileController &destination = upload ? remote() : local();
        const EntryPtr folder = entryNamed(source, name);
        QVERIFY(folder);
        const qint64 seq = lastCallSeq();
        QCoro::waitFor(source.sendFiles({folder}, upload, destination.directoryData()));
        QVERIFY(!model().jobController().jobTable().isEmpty());
        const std::shared_ptr<JobProgress> row = model().jobController().jobTable().last();
        QTRY_COMPARE(row->state, JobState::done);
        QCOMPARE(row->totalSize, bytes.size());
        QCOMPARE(readFile(to + "/sub/a.bin"), bytes);
        if (made) {
            QTRY_VERIFY(QFileInfo(to + "/e1/e2").isDir());
            QTRY_VERIFY(QFileInfo(to + "/e3").isDir());
        } else {
            QCOMPARE(callsOf("sessionReadRemoteEmptyDirsRecursiveSync", seq), 0);
            QCOMPARE(callsOf("sessionCreateDir", seq), 0);
            QVERIFY(!QFileInfo::exists(to + "/e1"));
            QVERIFY(!QFileInfo::exists(to + "/e3"));
        }
    }

    // Three uploads over three files of the peer: one question, answered Skip with the
    // tick, answers all three; the peer's files keep their bytes and every job reads
    // "Skipped".
    void threeConflictsSkip()
    {
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(writeFile(localHome() + QStringLiteral("/c%1.txt").arg(i), "mine"));
            QVERIFY(writeFile(realHome(kPeer) + QStringLiteral("/c%1.txt").arg(i),
                              QByteArray("theirs ") + QByteArray::number(i)));
        }
        QVERIFY(open(kPeer));
        QList<EntryPtr> files;
        for (int i = 1; i <= 3; ++i)
            files << entryNamed(local(), QStringLiteral("c%1.txt").arg(i));
        QVERIFY(!files.contains(nullptr));
        const qint64 seq = lastCallSeq();
        QCoro::waitFor(local().sendFiles(files, true, remote().directoryData()));

        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "overwriteDialog")));
        // The other two questions wait behind the one shown.
        QTRY_COMPARE(model().evtLoop().events().size(), 2);
        d->findChild<QCheckBox *>("forAll")->setChecked(true);
        press(d, "Skip");
        QTRY_COMPARE(callsOf("sessionSetConfirmOverrideFile", seq), 3);
        QCOMPARE(filedialogs::shownCount(m_root.get(), "overwriteDialog"), 0);
        for (const QJsonObject &answer : argsOf("sessionSetConfirmOverrideFile", seq)) {
            QCOMPARE(answer.value("needOverride").toBool(), false);
            QCOMPARE(answer.value("remember").toBool(), true);
        }
        const auto &rows = model().jobController().jobTable();
        QCOMPARE(rows.size(), 3);
        for (const std::shared_ptr<JobProgress> &row : rows)
            QTRY_COMPARE(row->display(*m_context), QStringLiteral("Skipped"));
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(readFile(realHome(kPeer) + QStringLiteral("/c%1.txt").arg(i)),
                     QByteArray("theirs ") + QByteArray::number(i));
    }

    // A peer's folder of three files, the tick at the first: one dialog, three removals, one
    // removal of the empty folders left, and the folder gone from disk.
    void folderRemovalWithTick()
    {
        const QString folder = realHome(kPeer) + "/rm";
        for (const char *file : {"a", "b", "sub/c"})
            QVERIFY(writeFile(folder + u'/' + QLatin1String(file), file));
        QVERIFY(open(kPeer));
        const EntryPtr entry = entryNamed(remote(), QStringLiteral("rm"));
        QVERIFY(entry);
        const qint64 seq = lastCallSeq();
        remote().removeAction({entry}, false);
        CustomAlertDialog *d = nullptr;
        QTRY_VERIFY((d = filedialogs::shown(m_root.get(), "removeDialog")));
        QVERIFY(d->findChild<QLabel *>("title")->text().endsWith(QStringLiteral("(1/3)")));
        d->findChild<QCheckBox *>("forAll")->setChecked(true);
        press(d, "OK");
        const std::shared_ptr<JobProgress> row = model().jobController().jobTable().last();
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QTRY_VERIFY(!entryNamed(remote(), QStringLiteral("rm")));
        QCOMPARE(row->state, JobState::done);
        QCOMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 0);
        QCOMPARE(callsOf("sessionRemoveFile", seq), 3);
        QCOMPARE(callsOf("sessionRemoveAllEmptyDirs", seq), 1);
    }

    // A folder removal with the tick on each pane at once: each waits for the answers of its
    // own job, so both folders go entirely and neither fails.
    void removalsOnBothPanes()
    {
        const QString mine = localHome() + "/both-here";
        const QString theirs = realHome(kPeer) + "/both-there";
        for (const QString &folder : {mine, theirs})
            for (const char *file : {"x", "y", "z"})
                QVERIFY(writeFile(folder + u'/' + QLatin1String(file), file));
        QVERIFY(open(kPeer));
        const EntryPtr here = entryNamed(local(), QStringLiteral("both-here"));
        const EntryPtr there = entryNamed(remote(), QStringLiteral("both-there"));
        QVERIFY(here && there);
        DebugLogCapture log;
        const qint64 seq = lastCallSeq();
        local().removeAction({here}, true);
        remote().removeAction({there}, false);
        QTRY_COMPARE(filedialogs::shownCount(m_root.get(), "removeDialog"), 2);
        for (CustomAlertDialog *d : m_root->findChildren<CustomAlertDialog *>("removeDialog")) {
            if (!d->isVisible())
                continue;
            d->findChild<QCheckBox *>("forAll")->setChecked(true);
            press(d, "OK");
        }
        QTRY_VERIFY(!QFileInfo::exists(mine));
        QTRY_VERIFY(!QFileInfo::exists(theirs));
        const auto &rows = model().jobController().jobTable();
        QCOMPARE(rows.size(), 2);
        for (const std::shared_ptr<JobProgress> &row : rows)
            QCOMPARE(row->state, JobState::done);
        QCOMPARE(callsOf("sessionRemoveFile", seq), 6);
        QCOMPARE(callsOf("sessionRemoveAllEmptyDirs", seq), 2);
        QVERIFY(!log.contains(QStringLiteral("remove error")));
    }
};

QTEST_MAIN(TestFileModelStandin)
#include "test_file_model_standin.moc"
