// The remote-control and camera-view tab windows against the stand-in core: a connect opens a
// window whose tab shows the peer's frames; the windows answer their methods; the last tab's
// close hides the window; a tab moved to another window keeps its session; the camera view
// sends no input.
#include "app/app.h"
#include "control.h"
#include "frame_pattern.h"
#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/image_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/privacy_toggle.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/wake_lock.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "two_screens.h"
#include "utils/debug_log.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/main/main_window_methods.h"
#include "windows/remote/remote_image_view.h"
#include "windows/remote/remote_overlays.h"
#include "windows/remote/remote_page.h"
#include "windows/remote/remote_tab_page.h"
#include "windows/remote/toolbar_state.h"
#include "windows/shared/tab_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <optional>

using namespace kv;

namespace {

// Two peers with one small display each, frames as fast as the windows take them.
const QByteArray kScenario = R"({
  "platform": {"displays": [{"x": 0, "y": 0, "w": 1920, "h": 1080},
                            {"x": 1920, "y": 0, "w": 1280, "h": 1024}]},
  "remotes": {"*": {
    "platform": "Linux", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 360, "scale": 100,
                  "original_width": 640, "original_height": 360, "cursor_embedded": 0}]},
  "960": {"platform": "Windows", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 360, "scale": 100,
                  "original_width": 640, "original_height": 360, "cursor_embedded": 0},
                 {"x": 640, "y": 0, "width": 320, "height": 200, "scale": 100,
                  "original_width": 320, "original_height": 200, "cursor_embedded": 0}]},
  "950": {"platform": "Android", "version": "1.4.0", "fps": 0,
    "displays": [{"x": 0, "y": 0, "width": 360, "height": 640, "scale": 100,
                  "original_width": 360, "original_height": 640, "cursor_embedded": 0}]}}})";

// A click as the user makes it: on the widget under the point.
void clickAt(QWidget *top, QPoint point)
{
    QWidget *target = top->childAt(point);
    if (!target)
        target = top;
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(top, point));
}

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

// The mouse messages the peer of the session received.
QStringList mouseMessages(const QUuid &session)
{
    const QJsonObject answer = standin::handleControlRequest(
        {{QStringLiteral("cmd"), QStringLiteral("session-input")},
         {QStringLiteral("session"), session.toString(QUuid::WithoutBraces)}});
    QStringList messages;
    for (const QJsonValue &v : answer.value(QStringLiteral("input")).toArray())
        if (v.toObject().value(QStringLiteral("op")).toString() == u"sessionSendMouse")
            messages << v.toObject().value(QStringLiteral("msg")).toString();
    return messages;
}
bool pressReached(const QUuid &session)
{
    for (const QString &message : mouseMessages(session))
        if (message.contains(QStringLiteral("\"type\":\"down\"")))
            return true;
    return false;
}

// How many of the stand-in's sessions are with the peer.
int sessionsWith(const QString &peer)
{
    const QJsonObject answer =
        standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("sessions")}});
    int count = 0;
    for (const QJsonValue &v : answer.value(QStringLiteral("sessions")).toArray())
        if (v.toObject().value(QStringLiteral("peer")).toString() == peer)
            ++count;
    return count;
}

// The stage of the stand-in's session ("connected", "closed", ...), empty when it has none.
QString stageOf(const QUuid &session)
{
    const QJsonObject answer =
        standin::handleControlRequest({{QStringLiteral("cmd"), QStringLiteral("sessions")}});
    for (const QJsonValue &v : answer.value(QStringLiteral("sessions")).toArray())
        if (v.toObject().value(QStringLiteral("session")).toString() ==
            session.toString(QUuid::WithoutBraces))
            return v.toObject().value(QStringLiteral("stage")).toString();
    return QString();
}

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
// (not the black backdrop). The picture holds the screen's pixels: the place is measured in
// them.
double paintedShare(RemoteImageView *view)
{
    const QImage grab = view->grab().toImage();
    const qreal ratio = grab.devicePixelRatio();
    const QRectF logical = view->imageRect();
    const QRect placed =
        QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect() & grab.rect();
    int painted = 0, all = 0;
    for (int y = placed.top() + 4; y < placed.bottom(); y += 16)
        for (int x = placed.left() + 4; x < placed.right(); x += 16, ++all)
            if ((grab.pixel(x, y) & 0xFFFFFF) != 0)
                ++painted;
    return all ? double(painted) / all : 0;
}

// The peer's pixel drawn at a pixel of the view's picture (device pixels): the pattern's
// block there, and how far into the block the pixel lies, counted from the last pixel of the
// block before it. Nothing for a pixel of the marker, a cursor, the backdrop or the first
// row and column of blocks.
std::optional<QPoint> remotePixelAt(const QImage &grab, QPoint pixel)
{
    auto block = [&grab](QPoint p) -> std::optional<standin::PatternPoint> {
        if (!grab.rect().contains(p))
            return std::nullopt;
        const QRgb c = grab.pixel(p);
        return standin::decodePattern(uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)));
    };
    const std::optional<standin::PatternPoint> at = block(pixel);
    if (!at)
        return std::nullopt;
    auto sameBlock = [&](QPoint p) {
        const std::optional<standin::PatternPoint> b = block(p);
        return b && b->column == at->column && b->row == at->row;
    };
    int left = pixel.x();
    while (sameBlock(QPoint(left - 1, pixel.y())))
        --left;
    int top = pixel.y();
    while (sameBlock(QPoint(pixel.x(), top - 1)))
        --top;
    // Counted from the block before it: a block cut by the marker or a cursor tells nothing.
    const std::optional<standin::PatternPoint> before = block(QPoint(left - 1, pixel.y()));
    const std::optional<standin::PatternPoint> above = block(QPoint(pixel.x(), top - 1));
    if (!before || before->column != at->column - 1 || !above || above->row != at->row - 1)
        return std::nullopt;
    return QPoint(at->column * standin::kPatternBlock + pixel.x() - left,
                  at->row * standin::kPatternBlock + pixel.y() - top);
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
        QVERIFY(!page->mobileActions()); // only an Android peer has the navigation bar
        // Dialogs go only at the first image, not with every frame after it.
        const QString tag = page->ffi().dialogManager().showLoading(QStringLiteral("Wait"));
        QSignalSpy frames(&page->ffi().imageModel(), &ImageModel::imageChanged);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 3, 10000);
        QVERIFY(page->ffi().dialogManager().existing(tag));
        page->ffi().dialogManager().dismissByTag(tag);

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
        QCOMPARE(sessionsWith("444"), 1);
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("444")));
        QTRY_COMPARE(controller(1)->state().selected, 1);
        QCOMPARE(sessionsWith("444"), 1);
        QCOMPARE(tabsOf(1).size(), 2);
        QCOMPARE(RemoteCountState::find(context(1).registry()).value(), 2);

        // The quality monitor: the delay reads 0 while no frames come, "-" without a delay.
        QualityMonitor *monitor = page->qualityMonitor();
        QualityMonitorModel &quality = page->ffi().qualityMonitorModel();
        quality.updateQualityStatus({{"delay", "35"}, {"fps", R"({"0":0})"}});
        QCOMPARE(monitor->rows().value(2), (std::pair<QString, QString>{"Delay", "0ms"}));
        quality.updateQualityStatus({{"fps", R"({"0":25})"}});
        QCOMPARE(monitor->rows().value(2).second, QStringLiteral("35ms"));
        // Without a speed reported it reads "-" (the peer's own reports may have given one).
        if (!quality.data().speed)
            QCOMPARE(monitor->rows().value(3).second, QStringLiteral("-kb"));
    }

    // A pointer over the image reaches the peer's pixel drawn under it, wherever the
    // centring puts the image and at any scale of the screen (the tests run again at 1.5
    // and 2): the place in the view's picture decides, not the canvas's arithmetic.
    void pointerReachesPixelUnderIt_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("even") << 900 << 600;
        QTest::newRow("odd") << 901 << 601;
        QTest::newRow("odd width") << 903 << 600;
    }
    void pointerReachesPixelUnderIt()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("505")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        QWidget *root = context(1).rootWidget();
        root->resize(width, height);
        root->show();
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "505"), 10000);
        RemotePage *page = pageOf(1, "505");
        RemoteImageView *view = page->imageView();
        QTRY_COMPARE(page->ffi().canvasModel().viewStyle.style, QStringLiteral("original"));
        // Laid out for the window's size: the canvas is the view.
        QTRY_COMPARE(page->ffi().canvasModel().size, QSizeF(view->size()));
        QTRY_VERIFY(view->imageRect().isValid());
        page->ffi().inputModel().isPhysicalMouse = true;
        const QUuid session = page->sessionId();
        const QImage grab = view->grab().toImage();
        const qreal ratio = grab.devicePixelRatio();
        QCOMPARE(ratio, root->devicePixelRatioF());
        const QRect placed = view->imageRect().toAlignedRect();
        QWindow *window = root->windowHandle();
        QVERIFY(window);

        QStringList wrong;
        int checked = 0;
        for (int i = 0; i < 48; ++i) {
            const QPoint at = placed.topLeft() + QPoint(20 + i, 21 + i);
            const std::optional<QPoint> drawn = remotePixelAt(
                grab, QPoint(int(std::floor(at.x() * ratio)), int(std::floor(at.y() * ratio))));
            if (!drawn)
                continue;
            const qsizetype before = mouseMessages(session).size();
            QTest::mouseMove(window, view->mapTo(root, at));
            QTRY_VERIFY(mouseMessages(session).size() > before);
            const QJsonObject sent =
                QJsonDocument::fromJson(mouseMessages(session).last().toUtf8()).object();
            const QPoint reached(sent.value("x").toString().toInt(),
                                 sent.value("y").toString().toInt());
            ++checked;
            if (reached != *drawn)
                wrong << QStringLiteral("(%1,%2): drawn %3,%4 sent %5,%6")
                             .arg(at.x())
                             .arg(at.y())
                             .arg(drawn->x())
                             .arg(drawn->y())
                             .arg(reached.x())
                             .arg(reached.y());
        }
        QVERIFY2(checked >= 24, qPrintable(QString::number(checked)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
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

    // The image that follows a privacy-mode toggle within 3 s keeps the session's dialogs;
    // a later first image clears them.
    void privacyToggleKeepsDialogs()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("808")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "808"), 10000);
        FFI &ffi = pageOf(1, "808")->ffi();
        OverlayDialogManager &dialogs = ffi.dialogManager();
        // The peer's image starts anew, as after a toggle; frames keep coming.
        togglePrivacyModeTime(context(1)) = QDateTime::currentDateTime();
        const QString kept = dialogs.showLoading(QStringLiteral("Privacy mode"));
        ffi.ffiModel().waitForFirstImage = true;
        QTRY_VERIFY_WITH_TIMEOUT(!ffi.ffiModel().waitForFirstImage.value(), 10000);
        QVERIFY(dialogs.existing(kept));
        togglePrivacyModeTime(context(1)) = QDateTime::currentDateTime().addMSecs(-3100);
        ffi.ffiModel().waitForFirstImage = true;
        QTRY_VERIFY_WITH_TIMEOUT(!ffi.ffiModel().waitForFirstImage.value(), 10000);
        QVERIFY(!dialogs.existing(kept));
        QVERIFY(dialogs.tags().isEmpty());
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
        // The tab menu's entry asks the main window to move it.
        auto *window = context(1).rootWidget()->findChild<ConnectionTabPage *>();
        bool menuClosed = false;
        for (const auto &item : window->tabMenuItems("602", [&menuClosed] { menuClosed = true; }))
            if (item.text == u"Move tab to new window")
                item.action();
        QTRY_VERIFY(menuClosed);
        QTRY_VERIFY_WITH_TIMEOUT(has(2), 10000);
        showRoot(2);
        QTRY_COMPARE(tabsOf(1), QStringList{"601"});
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(2, "602"), 10000);
        QCOMPARE(pageOf(2, "602")->sessionId(), session);
        const qint64 framesSeq = standinfixture::lastCallSeq();
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionNextRgba", framesSeq) > 3, 10000);
        QCOMPARE(standinfixture::callsOf("sessionClose", seq), 0);
        QCOMPARE(stageOf(session), QStringLiteral("connected"));
        QVERIFY(RemotePage::closeSessionOnDispose(context(1), RemotePage::Kind::remote).isEmpty());
        // The window that took the session over closes it as any other.
        controller(2)->closeBy(QStringLiteral("602"));
        QTRY_VERIFY(stageOf(session) != u"connected");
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
        pageOf(2, "701")->ffi().inputModel().isPhysicalMouse = true;
        QTest::mouseMove(remote, remote->imageRect().center().toPoint());
        QTest::mouseClick(remote, Qt::LeftButton, {}, remote->imageRect().center().toPoint());
        QTRY_VERIFY(pressReached(pageOf(2, "701")->sessionId()));
    }

    // The fingerprint is shown whole: a long one breaks after its 40th character.
    void fingerprintText_data()
    {
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("shown");
        const QString forty = QString(40, u'a');
        QTest::newRow("none") << QString() << "N/A";
        QTest::newRow("40") << forty << forty;
        QTest::newRow("41") << forty + "b" << forty + "\nb";
        QTest::newRow("90") << forty + QString(50, u'c') << forty + "\n" + QString(50, u'c');
    }
    void fingerprintText()
    {
        QFETCH(QString, fingerprint);
        QTEST(ConnectionTabPage::fingerprintText(fingerprint), "shown");
    }

    // The tab menu follows the window's tabs, the peer's platform and the permissions; the
    // close button asks before closing two tabs unless told not to.
    void tabMenuAndCloseButton()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("801")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1) && showsFrames(1, "801"), 10000);
        auto *window = context(1).rootWidget()->findChild<ConnectionTabPage *>();
        QVERIFY(window);
        auto texts = [window](const QString &key) {
            QStringList list;
            for (const auto &item : window->tabMenuItems(key, [] {}))
                list << (item.text.isEmpty() ? QStringLiteral("-") : item.text);
            return list;
        };
        const QString toolbar = pageOf(1, "801")->toolbarState().show.value()
                                    ? QStringLiteral("Hide Toolbar")
                                    : QStringLiteral("Show Toolbar");
        // A Linux peer with every permission.
        QCOMPARE(texts("801"), (QStringList{toolbar, "Restart remote device", "Insert Lock",
                                            "Insert Ctrl + Alt + Del", "-", "Copy Fingerprint",
                                            "Close"}));
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("802")));
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "802"), 10000);
        QCOMPARE(texts("801").value(1), QStringLiteral("Move tab to new window"));
        // A view-only session without the restart permission.
        FFI &ffi = pageOf(1, "802")->ffi();
        ffi.ffiModel().viewOnly = true;
        ffi.ffiModel().setPermissions(Permissions{{"restart", false}});
        QCOMPARE(texts("802").mid(2), (QStringList{"-", "Copy Fingerprint", "Close"}));

        // Two tabs with the confirmation off: both go at once.
        QCoro::waitFor(context(1).bind().mainSetLocalOption(
            QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N")));
        QCOMPARE(QCoro::waitFor(window->handleWindowCloseButton()), std::optional<bool>(true));
        QCOMPARE(controller(1)->length(), 0);
        QCoro::waitFor(context(1).bind().mainSetLocalOption(
            QStringLiteral("enable-confirm-closing-tabs"), QString()));
    }

    // Keeping the display awake is counted per session: closing one tab keeps it for the
    // other. A page removes only the registrations it made: an earlier page of the same peer
    // that goes later leaves the newer page's session and states.
    void pageLeavesOthersRegistrations()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("901")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("902")));
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "901") && showsFrames(1, "902"), 10000);
        const QString other = pageOf(1, "902")->sessionId().toString(QUuid::WithoutBraces);
        controller(1)->closeBy(QStringLiteral("901"));
        QTRY_VERIFY(!context(1).registry().find<FFI>("901"));
        QVERIFY(WakeLock::instance().holds(other));
        QVERIFY(WakeLock::instance().isHeld());

        WindowContext &ctx = context(1);
        RemotePage::Params params;
        params.id = QStringLiteral("903");
        auto *older = new RemotePage(ctx, params, {}, nullptr);
        auto *newer = new RemotePage(ctx, params, {}, nullptr);
        QCOMPARE(ctx.registry().find<FFI>("903"), &newer->ffi());
        const qint64 seq = standinfixture::lastCallSeq();
        delete older;
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionClose", seq) == 1, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(ctx.registry().find<FFI>("903"), &newer->ffi());
        QVERIFY(ctx.registry().find<FingerprintState>(FingerprintState::tag("903")));
        delete newer;
        QTRY_VERIFY_WITH_TIMEOUT(!ctx.registry().find<FFI>("903"), 10000);
        QVERIFY(!ctx.registry().find<FingerprintState>(FingerprintState::tag("903")));
    }

    // While the chat window has the focus, a press on the image beside it reaches nothing
    // but takes the focus; the next press reaches the peer. The window is held inside the
    // page when dragged.
    void chatWindowBlocksTheImage()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("940")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "940"), 10000);
        RemotePage *page = pageOf(1, "940");
        page->showChatWindow(new QWidget, QPointF(20, 30));
        DraggableChatWindow *chat = page->chatWindow();
        QVERIFY(chat && chat->isVisible());
        QCOMPARE(chat->geometry(), QRect(20, 30, 250, 350));
        QVERIFY(chat->focused.value());
        page->ffi().inputModel().isPhysicalMouse = true;
        // On the image, right of the chat window.
        const QPoint beside = page->imageView()->imageRect().center().toPoint() + QPoint(150, 0);
        QVERIFY(!chat->geometry().contains(beside));
        QTest::mouseMove(page->imageView(), page->imageView()->mapFrom(page, beside));
        clickAt(page, beside);
        QCoreApplication::processEvents();
        QVERIFY(!pressReached(page->sessionId()));
        QVERIFY(!chat->focused.value());
        clickAt(page, beside);
        QTRY_VERIFY(pressReached(page->sessionId()));
        chat->dragBy(QPointF(10000, -500));
        QCOMPARE(chat->geometry().topLeft(), QPoint(page->width() - 250, 0));
        page->hideChatWindow();
        QVERIFY(!page->chatWindow());
    }

    // An Android peer gets its navigation bar after the first image, centred near the
    // bottom; its hide button hides it and remembers that.
    void androidNavigationBar()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("950")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "950"), 10000);
        RemotePage *page = pageOf(1, "950");
        QTRY_VERIFY(page->mobileActions());
        DraggableMobileActions *bar = page->mobileActions();
        const double s = std::max(0.85, page->ffi().canvasModel().scale * 2);
        QCOMPARE(bar->scale(), s);
        QCOMPARE(bar->pos(), QPointF((page->width() - 200 * s) / 2, page->height() - 125 * s)
                                 .toPoint());
        auto *hide = bar->findChild<QWidget *>(QStringLiteral("mobileHide"));
        QVERIFY(hide);
        QTest::mouseClick(hide, Qt::LeftButton);
        QTRY_VERIFY(!page->mobileActions());
        QTRY_COMPARE(context(1).bind().getLocalQueltOption(QStringLiteral("showMobileActions")),
                     QStringLiteral("N"));
    }

    // The page follows its window: focus and blur set the window's focus flag; minimising
    // lets the display sleep, restoring keeps it awake again.
    void windowEvents()
    {
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("980")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1), 10000);
        showRoot(1);
        QTRY_VERIFY_WITH_TIMEOUT(showsFrames(1, "980"), 10000);
        const QString holder = pageOf(1, "980")->sessionId().toString(QUuid::WithoutBraces);
        QWidget *root = context(1).rootWidget();
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(root, &activate);
        QVERIFY(context(1).stateGlobal().isFocused.value());
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(root, &deactivate);
        QVERIFY(!context(1).stateGlobal().isFocused.value());
        QVERIFY(WakeLock::instance().holds(holder));
        root->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!WakeLock::instance().holds(holder));
        root->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(WakeLock::instance().holds(holder));
    }

    // "Use all my displays": with two local screens, the window goes full screen on the
    // first with display 0, and display 1 opens in a window of its own on the second, on the
    // same session.
    void useAllMyDisplays()
    {
        testing::TwoScreens screens;
        const QString option = QStringLiteral("use_all_my_displays_for_the_remote_session");
        QCoro::waitFor(m_main->context->bind().mainSetUserDefaultOption(option, "Y"));
        QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("960")));
        QTRY_VERIFY_WITH_TIMEOUT(has(1) && showsFrames(1, "960"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sessions.at(1)->wm->isFullScreen(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(has(2) && showsFrames(2, "960"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(m_sessions.at(2)->wm->isFullScreen(), 10000);
        QVERIFY(QRect(1920, 0, 1280, 1024).contains(m_sessions.at(2)->wm->frame().center()));
        QVERIFY(QRect(0, 0, 1920, 1080).contains(m_sessions.at(1)->wm->frame().center()));
        // One connection: the second window attached to the first window's.
        QCOMPARE(pageOf(2, "960")->ffi().tabWindowId(), std::optional<int>(1));
        QCOMPARE(pageOf(2, "960")->ffi().ffiModel().peerInfo().currentDisplay, 1);
        QCOMPARE(pageOf(1, "960")->ffi().ffiModel().peerInfo().currentDisplay, 0);
        QCoro::waitFor(m_main->context->bind().mainSetUserDefaultOption(option, QString()));
    }
};

QTEST_MAIN(TestRemoteWindow)
#include "test_remote_window.moc"
