// Window frames against the stand-in core: the record's text form, the size and position
// checks, saving (debounced per window, flushed, maximised windows) and restoring (per
// peer, shifted for further windows and displays, kept on a screen, switched off).
#include "app/app.h"
#include "generated_bridge.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/screens.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

std::shared_ptr<WindowContext> startedMain(std::shared_ptr<RecordingWindowManager> wm)
{
    auto context = makeWindowContext();
    context->setWindowManager(std::move(wm));
    context->currentDesktopType = DesktopType::main;
    QCoro::waitFor(initEnv(*context, QStringLiteral("main")));
    return context;
}

// One screen of 1440 x 900 with a 25 pixel menu bar at the top.
QList<ScreenInfo> oneScreen()
{
    return {ScreenInfo{QRectF(0, 0, 1440, 900), QRectF(QPointF(0, 25), QPointF(1440, 900)), 1}};
}

// A session window of the process: its frame, and its answer to "get_remote_list".
struct SessionWindow {
    RecordingWindowManager wm;
    QString peers;
    int remoteListAsked = 0;

    void registerAs(int id)
    {
        MultiWindowHost::instance().registerWindow(
            id, &wm, [this](int, QString method, QVariant) -> QCoro::Task<QVariant> {
                if (method == u"get_remote_list") {
                    ++remoteListAsked;
                    co_return peers;
                }
                co_return QVariant();
            });
    }
};

} // namespace

class TestWindowFrames : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<RecordingWindowManager> m_wm;
    std::shared_ptr<WindowContext> m_main;

    KalvenorImpl &bind() { return m_main->bind(); }
    void setOption(const QString &key, const QString &value)
    {
        QCoro::waitFor(bind().setLocalQueltOption(key, value));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(
            m_home.path(), R"({"peers":{"recent":[{"id":"123456789","hostname":"Office",)"
                           R"("username":"ann","platform":"Linux"}]}})"));
        setScreenListProvider(oneScreen);
    }

    void init()
    {
        m_wm = std::make_shared<RecordingWindowManager>();
        m_main = startedMain(m_wm);
        for (const char *kind : {"Main", "RemoteDesktop", "FileTransfer"})
            setOption(QStringLiteral("wm_") + QLatin1String(kind), QString());
        for (const char *peer : {"p1", "p2"})
            bind().mainSetPeerQueltOptionSync(QLatin1String(peer), "wm_RemoteDesktop", QString());
    }

    void cleanup()
    {
        m_main.reset();
        MultiWindowHost::instance().reset();
        QCoreApplication::processEvents();
    }

    void cleanupTestCase() { setScreenListProvider({}); }

    // Numbers must be written with a fraction part and flags as bools; anything else
    // makes the whole record unreadable.
    void recordText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read"); // toString() of the record, or "none"
        const QString full = R"({"width":1280.0,"height":720.0,"offsetWidth":10.5,)"
                             R"("offsetHeight":-20.0,"isMaximized":false,"isFullscreen":true})";
        QTest::newRow("floats") << full << full;
        QTest::newRow("integer width") << QString(full).replace("1280.0", "1280") << "none";
        QTest::newRow("exponent")
            << R"({"width":1.28e3})"
            << R"({"width":1280.0,"height":null,"offsetWidth":null,)"
               R"("offsetHeight":null,"isMaximized":null,"isFullscreen":null})";
        QTest::newRow("nulls and other keys")
            << R"({"width":null,"note":{"width":5},"isMaximized":null})"
            << R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,)"
               R"("isMaximized":null,"isFullscreen":null})";
        QTest::newRow("text number") << R"({"width":"1280.0"})"
                                     << "none";
        QTest::newRow("flag as number") << R"({"isMaximized":1})"
                                        << "none";
        QTest::newRow("bad json") << R"({"width":1280.0)"
                                  << "none";
        QTest::newRow("a list") << "[1.0]"
                                << "none";
    }

    void recordText()
    {
        QFETCH(QString, text);
        QFETCH(QString, read);
        DebugLogCapture log;
        const std::optional<LastWindowPosition> record = LastWindowPosition::loadFromString(text);
        QCOMPARE(record ? record->toString() : QStringLiteral("none"), read);
        QCOMPARE(log.contains("Failed to load LastWindowPosition \"" + text + "\""), !record);
        QVERIFY(!LastWindowPosition::loadFromString(QString()));
    }

    void sizeChecks()
    {
        QCOMPARE(adjustRestoreMainWindowSize(0.5, 600.0), QSizeF(1280, 600));
        QCOMPARE(adjustRestoreMainWindowSize(7000.0, std::nullopt), QSizeF(1280, 720));
        QCOMPARE(adjustRestoreMainWindowSize(6480.0, 1.0), QSizeF(6480, 1));
    }

    // On one screen whose visible frame is (0, 25)-(1440, 900).
    void positionChecks_data()
    {
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("kept");
        QTest::newRow("inside") << 100.0 << 100.0 << 800.0 << true;
        QTest::newRow("within 10 of the right edge") << 1435.0 << 100.0 << 800.0 << false;
        QTest::newRow("10 from the right edge") << 1430.0 << 100.0 << 800.0 << true;
        QTest::newRow("above the visible frame") << 100.0 << 10.0 << 800.0 << false;
        QTest::newRow("mostly left of the screen") << -700.0 << 100.0 << 800.0 << true;
        QTest::newRow("left of the screen") << -795.0 << 100.0 << 800.0 << false;
        QTest::newRow("within 10 of the bottom") << 100.0 << 895.0 << 800.0 << false;
    }

    void positionChecks()
    {
        QFETCH(double, left);
        QFETCH(double, top);
        QFETCH(double, width);
        QFETCH(bool, kept);
        const std::optional<QPointF> position =
            adjustRestoreMainWindowOffset(left, top, width, oneScreen());
        QCOMPARE(position.has_value(), kept);
        if (kept)
            QCOMPARE(*position, QPointF(left, top));
        QVERIFY(!adjustRestoreMainWindowOffset(std::nullopt, top, width, oneScreen()));
        // Without screens the box is (0, 0)-(3840, 3840).
        QVERIFY(adjustRestoreMainWindowOffset(3000.0, 3000.0, width, {}));
    }

    // The main window's frame is written 1000 ms after the last change, with floating-point
    // numbers, and read back as it was.
    void mainFrameIsSavedAfterTheDebounceAndRestored()
    {
        m_wm->setFrame(QRect(100, 200, 1000, 700));
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::Main));
        m_wm->setFrame(QRect(110, 210, 1000, 700)); // a second change restarts the timer
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::Main));
        QCOMPARE(bind().getLocalQueltOption("wm_Main"), QString());
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY_WITH_TIMEOUT(!bind().getLocalQueltOption("wm_Main").isEmpty(), 5000);
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(bind().getLocalQueltOption("wm_Main"),
                 R"({"width":1000.0,"height":700.0,"offsetWidth":110.0,"offsetHeight":210.0,)"
                 R"("isMaximized":false,"isFullscreen":false})");

        m_wm->setFrame(QRect(0, 0, 300, 200));
        QCoro::waitFor(restoreWindowPosition(*m_main, WindowType::Main));
        QCOMPARE(m_wm->frame(), QRect(110, 210, 1000, 700));

        // An unchanged frame is not written again, even with flush.
        const qint64 seq = standinfixture::lastCallSeq();
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::Main, std::nullopt, true));
        QCOMPARE(standinfixture::callsOf("setLocalQueltOption", seq), 0);
    }

    // Without a record the main window gets the default size, centred; a record off every
    // screen keeps its size and is centred; with the environment switch nothing changes.
    void mainFrameFallbacks()
    {
        m_wm->setFrame(QRect(0, 0, 71, 32));
        QCoro::waitFor(restoreWindowPosition(*m_main, WindowType::Main));
        QCOMPARE(m_wm->frame(), QRect(320, 180, 1280, 720));

        setOption("wm_Main", R"({"width":900.0,"height":500.0,"offsetWidth":5000.0,)"
                             R"("offsetHeight":100.0,"isMaximized":false,"isFullscreen":false})");
        QCoro::waitFor(restoreWindowPosition(*m_main, WindowType::Main));
        QCOMPARE(m_wm->frame(), QRect(510, 290, 900, 500));

        qputenv("DISABLE_KALVENOR_RESTORE_WINDOW_POSITION", "Y");
        m_wm->setFrame(QRect(1, 2, 3, 4));
        QCoro::waitFor(restoreWindowPosition(*m_main, WindowType::Main));
        qunsetenv("DISABLE_KALVENOR_RESTORE_WINDOW_POSITION");
        QCOMPARE(m_wm->frame(), QRect(1, 2, 3, 4));
    }

    // A maximised window keeps the normal frame of its record; maximised before any record
    // was stored, it stores its own normal frame.
    void maximisedWindowSavesItsNormalFrame()
    {
        m_wm->setFrame(QRect(50, 60, 800, 500));
        m_wm->maximize();
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::Main, std::nullopt, true));
        QCOMPARE(bind().getLocalQueltOption("wm_Main"),
                 R"({"width":800.0,"height":500.0,"offsetWidth":50.0,"offsetHeight":60.0,)"
                 R"("isMaximized":true,"isFullscreen":false})");

        m_wm->unmaximize();
        m_wm->setFrame(QRect(70, 80, 900, 600));
        m_wm->maximize();
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::Main, std::nullopt, true));
        QVERIFY(bind().getLocalQueltOption("wm_Main").startsWith(
            R"({"width":800.0,"height":500.0,"offsetWidth":50.0)"));
    }

    // Two remote windows moved within a second both keep their frames: each peer gets the
    // frame of its own window.
    void eachWindowHasItsOwnTimer()
    {
        SessionWindow first, second;
        first.peers = "p1";
        second.peers = "p2";
        first.registerAs(1);
        second.registerAs(2);
        first.wm.setFrame(QRect(10, 40, 700, 500));
        second.wm.setFrame(QRect(300, 200, 800, 600));
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::RemoteDesktop, 1));
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::RemoteDesktop, 2));
        QTRY_COMPARE_WITH_TIMEOUT(first.remoteListAsked + second.remoteListAsked, 2, 5000);
        QTRY_VERIFY(!bind().mainGetPeerQueltOptionSync("p2", "wm_RemoteDesktop").isEmpty());
        QVERIFY(bind()
                    .mainGetPeerQueltOptionSync("p1", "wm_RemoteDesktop")
                    .startsWith(R"({"width":700.0,"height":500.0,"offsetWidth":10.0)"));
        QVERIFY(bind()
                    .mainGetPeerQueltOptionSync("p2", "wm_RemoteDesktop")
                    .startsWith(R"({"width":800.0,"height":600.0,"offsetWidth":300.0)"));

        // The main window saves a session window's frame with that window's full-screen
        // state, not its own.
        second.wm.setFullScreen(true);
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::RemoteDesktop, 2, true));
        QVERIFY(bind().getLocalQueltOption("wm_RemoteDesktop").endsWith(R"("isFullscreen":true})"));
        QVERIFY(!m_main->stateGlobal().fullscreen.value());

        // A session kind without a window id saves nothing.
        DebugLogCapture log;
        QCoro::waitFor(saveWindowPosition(*m_main, WindowType::FileTransfer));
        QVERIFY(
            log.contains("Error: windowId cannot be null when saving positions for sub window"));
    }

    // A session window whose context goes while the host still lists it (the host forgets
    // its windows at exit) hides its widget after its window manager went: the save that the
    // hide starts finds no manager instead of the freed one.
    void windowGoingWithTheHostSavesNothing()
    {
        auto wm = std::make_shared<RecordingWindowManager>();
        wm->setFrame(QRect(10, 40, 700, 500));
        auto context = makeWindowContext();
        context->launchWindowId = 5;
        context->launchWindowType = WindowType::RemoteDesktop;
        context->setWindowManager(wm);
        QCoro::waitFor(initEnv(*context, QStringLiteral("remote")));
        auto *widget = new QWidget;
        widget->show();
        context->setRootWidget(widget);
        watchWindowFrame(*context, WindowType::RemoteDesktop);
        MultiWindowHost::instance().registerWindow(
            5, wm.get(), [](int, QString, QVariant) -> QCoro::Task<QVariant> { co_return {}; },
            context);
        wm.reset();
        context.reset();
        MultiWindowHost::instance().reset();
        QVERIFY(!MultiWindowHost::instance().hasWindow(5));
    }

    // A remote window restored from the kind's record is shifted by 30 per window id and per
    // display; a peer's record is not shifted by the window id; a shifted frame keeps its
    // title bar on the screen.
    void sessionFrameShifts_data()
    {
        QTest::addColumn<int>("windowId");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("display");
        QTest::addColumn<QRect>("frame");
        QTest::newRow("window 2") << 2 << "" << -1 << QRect(160, 160, 800, 600);
        QTest::newRow("window 2, display 1") << 2 << "" << 1 << QRect(190, 190, 800, 600);
        QTest::newRow("peer record") << 2 << "p1" << -1 << QRect(400, 300, 700, 500);
        QTest::newRow("peer record, display 1") << 2 << "p1" << 1 << QRect(430, 330, 700, 500);
        // 100 + 30 * 26 = 880: close enough to the screens to be kept, but the title bar
        // would stand partly below the screen and the frame right of it.
        QTest::newRow("shifted off the screen") << 26 << "" << -1 << QRect(640, 872, 800, 600);
    }

    void sessionFrameShifts()
    {
        QFETCH(int, windowId);
        QFETCH(QString, peer);
        QFETCH(int, display);
        QFETCH(QRect, frame);
        setOption("wm_RemoteDesktop",
                  R"({"width":800.0,"height":600.0,"offsetWidth":100.0,"offsetHeight":100.0,)"
                  R"("isMaximized":false,"isFullscreen":false})");
        bind().mainSetPeerQueltOptionSync(
            "p1", "wm_RemoteDesktop",
            R"({"width":700.0,"height":500.0,"offsetWidth":400.0,"offsetHeight":300.0})");
        SessionWindow window;
        window.registerAs(windowId);
        QCoro::waitFor(
            restoreWindowPosition(*m_main, WindowType::RemoteDesktop, windowId, peer,
                                  display < 0 ? std::nullopt : std::optional<int>(display)));
        QCOMPARE(window.wm.frame(), frame);
    }

    void titleBarOnScreen()
    {
        QCOMPARE(keepTitleBarOnScreen(QPointF(100, 100), 800, oneScreen()), QPointF(100, 100));
        QCOMPARE(keepTitleBarOnScreen(QPointF(100, 890), 800, oneScreen()), QPointF(100, 872));
        QCOMPARE(keepTitleBarOnScreen(QPointF(1000, 100), 800, oneScreen()), QPointF(640, 100));
    }

    void titles()
    {
        QCOMPARE(getWindowName(*m_main), QStringLiteral("Kalvenor"));
        QCOMPARE(getWindowName(*m_main, WindowType::PortForward),
                 QStringLiteral("Port Forward - Kalvenor"));
        QCOMPARE(getWindowName(*m_main, WindowType::Terminal), QStringLiteral("Kalvenor"));
        QCOMPARE(getWindowNameWithId(*m_main, "42", WindowType::RemoteDesktop),
                 QStringLiteral("42 - Remote Desktop - Kalvenor"));
        // The peer's host name joins the label unless the label holds it already.
        QCOMPARE(getWindowNameWithId(*m_main, "123456789", WindowType::FileTransfer),
                 QStringLiteral("123456789@Office - File Transfer - Kalvenor"));
        QCOMPARE(getDesktopTabLabel(*m_main, "123456789", "my office pc"),
                 QStringLiteral("my office pc"));
        QCOMPARE(getDesktopTabLabel(*m_main, "123456789", "desk"), QStringLiteral("desk@Office"));
    }

    void incomingOnlySizes()
    {
        QCOMPARE(getIncomingOnlyHomeSize(*m_main), QSizeF(282, 338));
        imcomingOnlyHomeSize(*m_main) = QSizeF(300, 400);
        QCOMPARE(getIncomingOnlyHomeSize(*m_main), QSizeF(302, 438));
        QCOMPARE(getIncomingOnlySettingsSize(), QSizeF(768, 600));
    }

    // A monitor window moves to its screen rectangle and goes full screen 300 ms later,
    // unless it already is full screen there and large enough.
    void moveToScreenAndFullscreen()
    {
        SessionWindow window;
        window.registerAs(4);
        WindowContext &main = *m_main;
        main.stateGlobal().windowId = 4;
        // A screen rectangle that no screen holds: the title bar stays on the one there is.
        QCoro::waitFor(tryMoveToScreenAndSetFullscreen(main, QRectF(1920, 0, 1280, 1024)));
        QCOMPARE(window.wm.frame(), QRect(840, 30, 600, 400));
        setScreenListProvider([] {
            return QList<ScreenInfo>{oneScreen().first(),
                                     ScreenInfo{QRectF(1920, 0, 1280, 1024),
                                                QRectF(1920, 0, 1280, 1024), 1}};
        });
        QCoro::waitFor(tryMoveToScreenAndSetFullscreen(main, QRectF(1920, 0, 1280, 1024)));
        QCOMPARE(window.wm.frame(), QRect(1950, 30, 600, 400));
        QVERIFY(!main.stateGlobal().fullscreen.value());
        QTRY_VERIFY(main.stateGlobal().fullscreen.value());
        QVERIFY(window.wm.isFullScreen());

        window.wm.setFrame(QRect(1920, 0, 1280, 1024));
        QCoro::waitFor(tryMoveToScreenAndSetFullscreen(main, QRectF(1920, 0, 1280, 1024)));
        QCOMPARE(window.wm.frame(), QRect(1920, 0, 1280, 1024));
        main.stateGlobal().setFullscreen(false);
        main.stateGlobal().windowId = -1;
        setScreenListProvider(oneScreen);
    }
};

QTEST_MAIN(TestWindowFrames)
#include "test_window_frames.moc"
