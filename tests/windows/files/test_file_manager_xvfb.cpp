// The file-transfer window on an X server (run under Xvfb): "Connecting..." over the page
// while the peer has not answered, then both panes listed and the empty job card, as the
// screen shows them. The pictures are left in the test's output folder.
#include "../bridge/await_task.h"
#include "app/app.h"
#include "dispatch.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/files/file_manager_page.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace kv;
using kv::ops::Op;

namespace {

std::atomic<int64_t> g_streamPort{0};

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void postEvent(const QJsonObject &event)
{
    standin::postOk(g_streamPort, QVariantList{0, compact(event)});
}

QJsonObject entryJson(const QString &name, int type)
{
    return {{"entry_type", type}, {"modified_time", 1700000000}, {"name", name}, {"size", 2048}};
}

QJsonObject listing(const QString &path)
{
    return {{"id", 0},
            {"path", path},
            {"entries", QJsonArray{entryJson("Documents", 1), entryJson("notes.txt", 4),
                                   entryJson("photo.png", 4)}}};
}

// The window's pixels as the X server shows them.
QImage onScreen(QWidget *window)
{
    const QRect rect(window->mapToGlobal(QPoint(0, 0)), window->size());
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage();
}

QPoint inWindow(QWidget *window, QWidget *view, QPoint at)
{
    return view->mapTo(window, at);
}

} // namespace

class TestFileManagerXvfb : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X server (the xvfb group runs under Xvfb)");
        QVERIFY(standinfixture::useHome(m_home.path()));
        // The peer answers when the test says so.
        standin::setHandler(Op::sessionStart, [](const standin::Call &call) {
            g_streamPort = call.port;
            return standin::Outcome::deferred();
        });
        standin::setHandler(Op::sessionAddSync,
                            [](const standin::Call &) { return standin::Outcome::ok(QString()); });
        standin::setHandler(Op::sessionReadLocalDirSync, [](const standin::Call &call) {
            return standin::Outcome::ok(compact(listing(call.text("path").isEmpty()
                                                            ? QStringLiteral("/home/ann")
                                                            : call.text("path"))));
        });
        standin::setHandler(Op::sessionReadRemoteDir, [](const standin::Call &call) {
            const QString path =
                call.text("path").isEmpty() ? QStringLiteral("/home/peer") : call.text("path");
            postEvent({{"name", "file_dir"}, {"is_local", "false"}, {"value", compact(listing(path))}});
            return standin::Outcome::ok();
        });
    }

    void connectingThenPanes()
    {
        auto context = startContext(DesktopType::fileTransfer, QStringLiteral("file transfer"));
        const ThemeData &theme = context->theme().data();
        auto *tabs = new FileManagerTabPage(*context, {{"id", "123456789"}});
        context->setRootWidget(tabs);
        auto *page = qobject_cast<FileManagerPage *>(tabs->tabController().widget("123456789"));
        page->ffi().fileModel().timings.openDelay = std::chrono::milliseconds(0);
        page->ffi().fileModel().timings.homeFallbackDelay = std::chrono::milliseconds(0);
        tabs->resize(1200, 640);
        tabs->show();
        QVERIFY(QTest::qWaitForWindowExposed(tabs));
        const QString out = QDir::currentPath();

        // Connecting: the loading dialog is drawn over the page, in the dialog colour.
        QTRY_VERIFY_WITH_TIMEOUT(!page->connectingTag().isEmpty(), 10000);
        CustomAlertDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = page->findChild<CustomAlertDialog *>()) &&
                                     dialog->isVisible(),
                                 10000);
        // The dialog's ground reaches the screen when the server has drawn the frame.
        const QPoint dialogAt = inWindow(tabs, dialog, QPoint(dialog->width() / 2, 12));
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(tabs).pixelColor(dialogAt), theme.dialogBackground,
                                  10000);
        QVERIFY(onScreen(tabs).save(out + "/file-manager-connecting.png"));

        // The peer answers: the dialog goes, both panes list their folders, and the job
        // list shows its empty card.
        postEvent({{"name", "peer_info"},  {"version", "1.4.0"},   {"username", "ann"},
                   {"hostname", "desk"},   {"platform", "Linux"},  {"sas_enabled", "false"},
                   {"current_display", "0"}, {"displays", "[]"},  {"features", "{}"},
                   {"resolutions", "[]"},  {"platform_additions", "{}"}});
        QTRY_VERIFY_WITH_TIMEOUT(page->remotePane().model().rowCount() == 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(page->localPane().model().rowCount() == 3, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->findChild<CustomAlertDialog *>(), 10000);
        // The screen may still show the toolkit's ground where the first rows are being
        // painted: wait until both panes' first rows and the job list's card are on it.
        const auto firstRowOnScreen = [&](FileManagerView &pane) {
            FileListView &list = pane.list();
            const QRect first = list.visualRect(pane.proxy().index(0, 0));
            const QPoint row =
                inWindow(tabs, list.viewport(), QPoint(first.right() - 4, first.center().y()));
            return onScreen(tabs).pixelColor(row) == theme.cardBackground;
        };
        JobListView &jobs = page->jobList();
        const QPoint jobCard = inWindow(tabs, jobs.viewport(), QPoint(jobs.width() / 2, 6));
        QTRY_VERIFY_WITH_TIMEOUT(firstRowOnScreen(page->localPane()) &&
                                     firstRowOnScreen(page->remotePane()) &&
                                     onScreen(tabs).pixelColor(jobCard) == theme.cardBackground,
                                 10000);
        const QImage connected = onScreen(tabs);
        QVERIFY(connected.save(out + "/file-manager-connected.png"));
        for (FileManagerView *pane : {&page->localPane(), &page->remotePane()}) {
            FileListView &list = pane->list();
            const QRect first = list.visualRect(pane->proxy().index(0, 0));
            const QPoint row = inWindow(tabs, list.viewport(), QPoint(first.right() - 4,
                                                                      first.center().y()));
            QCOMPARE(connected.pixelColor(row), theme.cardBackground);
            // Below the last row the page shows through.
            const QPoint below = inWindow(tabs, list.viewport(),
                                          QPoint(first.right() - 4, 4 * first.height() + 10));
            QCOMPARE(connected.pixelColor(below), theme.pageBackground);
        }
        QCOMPARE(connected.pixelColor(jobCard), theme.cardBackground);
        QCOMPARE(connected.pixelColor(
                     inWindow(tabs, jobs.viewport(), QPoint(jobs.width() / 2, jobs.height() - 6))),
                 theme.pageBackground);
        context->setRootWidget(nullptr);
        delete tabs;
        QTRY_VERIFY_WITH_TIMEOUT(!context->registry().find<FFI>("ft_123456789"), 10000);
    }
};

QTEST_MAIN(TestFileManagerXvfb)
#include "test_file_manager_xvfb.moc"
