// The remote-control and camera-view tab windows against the stand-in core: a connect opens a
// window whose tab shows the peer's frames; the windows answer their methods; the last tab's
// close hides the window; a tab moved to another window keeps its session; the camera view
// sends no input.
#include "app.h"
#include "common/connect.h"
#include "common/shared_state.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "control.h"
#include "desktop/pages/main_window_methods.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/tab_controller.h"
#include "generated_bridge.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/model.h"
#include "platform/multi_window_host.h"
#include "platform/wake_lock.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

// Two peers with one small display each, frames as fast as the windows take them.
const QByteArray kScenario = R"({"remotes": {"*": {
    "platform": "Linux", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 360, "scale": 100,
                  "original_width": 640, "original_height": 360, "cursor_embedded": 0}]}}})";

struct Window {
    std::shared_ptr<WindowContext> context = std::make_shared<WindowContext>();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

QStringList recordedInputOps(const QUuid &session)
{
    const QJsonObject answer = standin::handleControlRequest(
        {{QStringLiteral("cmd"), QStringLiteral("session-input")},
         {QStringLiteral("session"), session.toString(QUuid::WithoutBraces)}});
    QStringList ops;
    for (const QJsonValue &v : answer.value(QStringLiteral("input")).toArray())
        ops << v.toObject().value(QStringLiteral("op")).toString();
    return ops;
}

// The share of the view's pixels (on a grid) inside the image's place that are painted
// (not the black backdrop).
double paintedShare(RemoteImageView *view)
{
    const QImage grab = view->grab().toImage();
    const QRect placed = view->imageRect().toAlignedRect() & grab.rect();
    int painted = 0, all = 0;
    for (int y = placed.top() + 4; y < placed.bottom(); y += 16)
        for (int x = placed.left() + 4; x < placed.right(); x += 16, ++all)
            if ((grab.pixel(x, y) & 0xFFFFFF) != 0)
                ++painted;
    return all ? double(painted) / all : 0;
}

} // namespace

class TestRemoteWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<Window> m_main;
    std::map<int, std::shared_ptr<Window>> m_sessions;

    KalvenorMultiWindowManager &manager() { return m_main->context->multiWindowManager(); }
    WindowContext &context(int id) { return *m_sessions.at(id)->context; }
    // Window id started: it is shown and has its tabs.
    bool has(int id)
    {
        return m_sessions.count(id) && m_sessions.at(id)->wm->isVisible() &&
               m_sessions.at(id)->context->rootWidget() &&
               findTabController(*m_sessions.at(id)->context);
    }
    DesktopTabController *controller(int id)
    {
        return has(id) ? findTabController(context(id)) : nullptr;
    }
    QStringList tabsOf(int id)
    {
        QStringList keys;
        if (DesktopTabController *c = controller(id))
            for (const TabInfo &tab : c->state().tabs)
                keys << tab.key;
        return keys;
    }
    RemotePage *pageOf(int id, const QString &peer)
    {
        DesktopTabController *c = controller(id);
        return c ? qobject_cast<RemotePage *>(c->widget(peer)) : nullptr;
    }
    bool showsFrames(int id, const QString &peer)
    {
        RemotePage *page = pageOf(id, peer);
        return page && page->imageView() && page->ffi().imageModel().hasImage();
    }
    QVariant call(int id, const QString &method, const QVariant &argument = QVariant())
    {
        return QCoro::waitFor(
            MultiWindowHost::instance().invokeMethod(id, method, argument, kMainWindowId));
    }
    // Shows window id's root view at a size of its own, so that its pages are laid out.
    void showRoot(int id)
    {
        QWidget *root = context(id).rootWidget();
        root->resize(900, 600);
        root->show();
    }

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path(), kScenario)); }

    void init()
    {
        MultiWindowHost &host = MultiWindowHost::instance();
        host.setWindowFactory([this](int id, const QString &argument) {
            auto window = std::make_shared<Window>();
            m_sessions[id] = window;
            runMain(window->context, {"multi_window", QString::number(id), argument});
        });
        m_main = std::make_unique<Window>();
        WindowContext &main = *m_main->context;
        main.currentDesktopType = DesktopType::main;
        QCoro::waitFor(initEnv(main, QStringLiteral("main")));
        installMainWindowMethodHandler(main);
        host.registerWindow(0, m_main->wm.get(), [&main](int from, QString m, QVariant a) {
            return main.multiWindowManager().handleMethod(from, m, a);
        });
    }

    void cleanup()
    {
        // Every page goes, and its disposal (which waits for the core) ends, before the
        // windows go.
        QStringList left;
        for (auto &[id, window] : m_sessions) {
            if (DesktopTabController *c = findTabController(*window->context)) {
                for (const TabInfo &tab : c->state().tabs)
                    left << QString::number(id) + u':' + tab.key;
                c->clear();
            }
        }
        auto disposed = [this, left] {
            for (const QString &item : left)
                if (context(item.section(u':', 0, 0).toInt())
                        .registry()
                        .find<FFI>(item.section(u':', 1)))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(disposed(), 10000);
        MultiWindowHost::instance().reset();
        MultiWindowHost::instance().setWindowFactory({});
        m_sessions.clear();
        m_main.reset();
        QCoreApplication::processEvents();
    }

    // A connect opens a window with the peer's tab: its image shows the peer's frames, the
    // waiting dialogs are gone, the window is named after the peer and keeps the display
    // awake; the windows answer their lists.
    void openPeer()
    {
        QCoro::waitFor(kv::connect(*m_main->context, nullptr, QStringLiteral("111 222 333")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "111222333"), 10000);
        RemotePage *page = pageOf(1, "111222333");
        QTRY_VERIFY_WITH_TIMEOUT(page->ffi().dialogManager().tags().isEmpty(), 10000);
        // The frame is placed whole in the view and its pixels are painted.
        const QRectF placed = page->imageView()->imageRect();
        QCOMPARE(placed.size(), QSizeF(640, 360) * page->ffi().canvasModel().scale);
        QVERIFY(QRectF(page->imageView()->rect()).contains(placed));
        QTRY_VERIFY_WITH_TIMEOUT(paintedShare(page->imageView()) > 0.95, 10000);
        QTRY_COMPARE(m_sessions.at(1)->wm->title,
                     QStringLiteral("111222333@linux-desktop - Remote Desktop - Kalvenor"));
        QVERIFY(WakeLock::instance().holds(page->sessionId().toString(QUuid::WithoutBraces)));
        QCOMPARE(context(1).registry().find<FFI>("111222333"), &page->ffi());

        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("444")));
        QTRY_COMPARE(tabsOf(1), (QStringList{"111222333", "444"}));
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "444"), 10000);
        QCOMPARE(call(1, "get_remote_list").toString(), QStringLiteral("111222333,444"));
        QCOMPARE(call(1, "get_session_id_list").toString(),
                 "111222333," + page->sessionId().toString(QUuid::WithoutBraces) + ";444," +
                     pageOf(1, "444")->sessionId().toString(QUuid::WithoutBraces));
        QCOMPARE(call(1, "active_session", "999").toBool(), false);
        QCOMPARE(call(1, "active_session", "111222333").toBool(), true);
        QTRY_COMPARE(controller(1)->state().selected, 0);
        // A second request for an open peer selects its tab and starts nothing.
        const qint64 seq = standinfixture::lastCallSeq();
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("444")));
        QTRY_COMPARE(controller(1)->state().selected, 1);
        QCOMPARE(standinfixture::callsOf("sessionAddSync", seq), 0);
        QCOMPARE(tabsOf(1).size(), 2);
        QCOMPARE(RemoteCountState::find(context(1).registry()).value(), 2);
    }

    // A bad session id in a window argument opens no tab and raises nothing out of the
    // window's making; the window still answers.
    void badSessionIdOpensNoTab()
    {
        DebugLogCapture log;
        Window w;
        runMain(w.context, {"multi_window", "5", R"({"type":1,"id":"777","session_id":"nope"})"});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->isVisible(), 10000);
        QVERIFY(findTabController(*w.context));
        QCOMPARE(findTabController(*w.context)->length(), 0);
        QVERIFY(log.contains("Failed to open a tab for 777: Invalid UUID string: nope"));
        QCOMPARE(QCoro::waitFor(MultiWindowHost::instance().invokeMethod(
                                    5, "get_remote_list", QVariant(), 0))
                     .toString(),
                 QString());
    }

    // Closing the last tab closes its session, hides the window and tells the main window.
    void closingLastTabHidesWindow()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("555")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1) && showsFrames(1, "555"), 10000);
        QTRY_COMPARE(manager().activeWindows(), QSet<int>{1});
        const QString holder = pageOf(1, "555")->sessionId().toString(QUuid::WithoutBraces);
        const qint64 seq = standinfixture::lastCallSeq();
        controller(1)->closeBy(QStringLiteral("555"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_sessions.at(1)->wm->isVisible(), 10000);
        QTRY_VERIFY(manager().activeWindows().isEmpty());
        QTRY_COMPARE(standinfixture::callsOf("sessionClose", seq), 1);
        QTRY_VERIFY(!WakeLock::instance().holds(holder));
        QTRY_VERIFY(!context(1).registry().find<FFI>("555"));
        QTRY_VERIFY(!context(1).registry().find<FingerprintState>(FingerprintState::tag("555")));
    }

    // A tab moved to a new window keeps its session: the old window closes its tab without
    // closing the session, and the new window shows its frames.
    void movedTabKeepsSession()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("601")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("602")));
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "601") && showsFrames(1, "602"), 10000);
        const QUuid session = pageOf(1, "602")->sessionId();
        const qint64 seq = standinfixture::lastCallSeq();
        QCoro::waitFor(mainWindowMethod(*m_main->context, 1, "move_tab_to_new_window",
                                        "1,602," + session.toString(QUuid::WithoutBraces) +
                                            ",RemoteDesktop"));
        QTRY_VERIFY_WITH_TIMEOUT(has(2), 10000);
        showRoot(2);
        QTRY_COMPARE(tabsOf(1), QStringList{"601"});
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(2, "602"), 10000);
        QCOMPARE(pageOf(2, "602")->sessionId(), session);
        const qint64 framesSeq = standinfixture::lastCallSeq();
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionNextRgba", framesSeq) > 3, 10000);
        QCOMPARE(standinfixture::callsOf("sessionClose", seq), 0);
        QVERIFY(RemotePage::closeSessionOnDispose(context(1), RemotePage::Kind::remote).isEmpty());
        // The window that took the session over closes it as any other.
        controller(2)->closeBy(QStringLiteral("602"));
        QTRY_COMPARE(standinfixture::callsOf("sessionClose", seq), 1);
    }

    // The camera view follows the pointer over its image but sends nothing to the peer.
    void cameraSendsNoInput()
    {
        QCoro::waitFor(manager().newViewCamera(QStringLiteral("700")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "700"), 10000);
        RemotePage *page = pageOf(1, "700");
        QVERIFY(page->isCamera());
        QTRY_COMPARE(m_sessions.at(1)->wm->title,
                     QStringLiteral("700@linux-desktop - View Camera - Kalvenor"));
        RemoteImageView *view = page->imageView();
        QTest::mouseMove(view, QPoint(100, 100));
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(120, 90));
        QTest::keyClick(view, Qt::Key_A);
        QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), {}, {0, 120},
                          Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &wheel);
        QCoreApplication::processEvents();
        // Entering and leaving are told to the core; nothing of the pointer or keys is sent.
        QStringList sent = recordedInputOps(page->sessionId());
        sent.removeAll(QStringLiteral("sessionEnterOrLeave"));
        QCOMPARE(sent, QStringList());
        // The same gestures on a remote-control tab do reach its peer.
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("701")));
        QTRY_VERIFY_WITH_TIMEOUT(has(2), 10000);
        showRoot(2);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(2, "701"), 10000);
        RemoteImageView *remote = pageOf(2, "701")->imageView();
        QTest::mouseClick(remote, Qt::LeftButton, {}, QPoint(120, 90));
        QTRY_VERIFY(recordedInputOps(pageOf(2, "701")->sessionId()).contains("sessionSendMouse"));
    }
};

QTEST_MAIN(TestRemoteWindow)
#include "test_remote_window.moc"
