// The multi-window manager against the stand-in core: session windows made by the host's
// factory run the real start-up; requests open, reuse or select windows by the tab rules;
// calls between windows carry their sender; the main window's method handler.
#include "app/app.h"
#include "await_task.h"
#include "generated_bridge.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "two_screens.h"
#include "utils/debug_log.h"
#include "windows/main/main_window_methods.h"
#include "windows/shared/session_window_methods.h"
#include "windows/shared/tab_controller.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace kv;

namespace {

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    QJsonObject argument;
    Window() { context->setWindowManager(wm); }
};

} // namespace

class TestMultiWindowManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<Window> m_main;
    std::map<int, std::shared_ptr<Window>> m_sessions;

    KalvenorMultiWindowManager &manager() { return m_main->context->multiWindowManager(); }
    Window &session(int id) { return *m_sessions.at(id); }
    // The peers of a window: the tabs of a remote-control or camera window, the listed peers
    // of another kind.
    static bool hasTabs(WindowContext &context)
    {
        // The remote-control and camera windows keep their peers as tabs, and so do the
        // windows that built a tab controller (file transfer, port forward).
        return context.launchWindowType == WindowType::RemoteDesktop ||
               context.launchWindowType == WindowType::ViewCamera ||
               findTabController(context) != nullptr;
    }
    QStringList peersOf(int id)
    {
        WindowContext &context = *session(id).context;
        if (!hasTabs(context))
            return SessionWindowTabs::of(context).peers();
        QStringList keys;
        if (DesktopTabController *controller = findTabController(context))
            for (const TabInfo &tab : controller->state().tabs)
                keys << tab.key;
        return keys;
    }
    QString selectedOf(int id)
    {
        DesktopTabController *controller = findTabController(*session(id).context);
        if (!controller || controller->length() == 0)
            return QString();
        return controller->state().tabs[controller->state().selected].key;
    }
    void setTabs(bool on)
    {
        QCoro::waitFor(m_main->context->bind().mainSetLocalOption(
            QStringLiteral("enable-open-new-connections-in-tabs"), on ? "" : "N"));
    }
    // Waits until window id started and showed itself.
    bool started(int id)
    {
        return m_sessions.count(id) && session(id).wm->isVisible() &&
               session(id).context->rootWidget() && peersOf(id).size() > 0;
    }

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path())); }

    void init()
    {
        MultiWindowHost &host = MultiWindowHost::instance();
        host.setWindowFactory([this](int id, const QString &argument) {
            auto window = std::make_shared<Window>();
            window->argument = QJsonDocument::fromJson(argument.toUtf8()).object();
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
        setTabs(true);
    }

    void cleanup()
    {
        MultiWindowHost::instance().reset();
        MultiWindowHost::instance().setWindowFactory({});
        m_sessions.clear();
        m_main.reset();
        QCoreApplication::processEvents();
    }

    // An id typed in groups connects to the digits; the core's relay form forces a relay.
    // Each window gets an id, a context of its own, its default frame and its title.
    void connectOpensWindows()
    {
        WindowContext &main = *m_main->context;
        QCoro::waitFor(kv::connect(main, nullptr, QStringLiteral("123 456 789")));
        QTRY_VERIFY_WITH_TIMEOUT(started(1), 10000);
        Window &remote = session(1);
        QCOMPARE(remote.argument, (QJsonObject{{"type", 1},
                                               {"id", "123456789"},
                                               {"password", QJsonValue::Null},
                                               {"forceRelay", false}}));
        QCOMPARE(remote.context->windowId(), 1);
        QCOMPARE(remote.context->stateGlobal().windowId, 1);
        QVERIFY(&remote.context->stateGlobal() != &main.stateGlobal());
        QVERIFY(remote.wm->title.startsWith(QStringLiteral("123456789")));
        QVERIFY(remote.wm->title.endsWith(QStringLiteral(" - Remote Desktop - Kalvenor")));
        QCOMPARE(remote.wm->frame().size(), QSize(1300, 740));
        QCOMPARE(remote.wm->frame().center(), QRect(0, 0, 1920, 1080).center());
        QTRY_COMPARE(manager().activeWindowIds(), QList<int>{1});
        QCOMPARE(manager().findWindowsByType(WindowType::RemoteDesktop), QList<int>{1});

        ConnectOptions files;
        files.isFileTransfer = true;
        files.password = QStringLiteral("pw");
        QCoro::waitFor(kv::connect(main, nullptr, QStringLiteral("5/r"), files));
        QTRY_VERIFY_WITH_TIMEOUT(started(2), 10000);
        QCOMPARE(session(2).argument.value("id").toString(), QStringLiteral("5"));
        QCOMPARE(session(2).argument.value("forceRelay").toBool(), true);
        QCOMPARE(session(2).argument.value("type").toInt(), 2);
        QCOMPARE(session(2).wm->frame().size(), QSize(1320, 760));
        QVERIFY(session(2).context != remote.context);

        // A session window's connect goes to the main window, which opens the session.
        QCoro::waitFor(kv::connect(*session(2).context, nullptr, QStringLiteral("7"), {}));
        QTRY_COMPARE(peersOf(1), (QStringList{"123456789", "7"}));
        QCOMPARE(m_sessions.size(), std::size_t(2));
    }

    // With tabs on a further peer becomes a tab of the one window, nobody asked; with tabs
    // off a window that shows the peer comes to the front, a hidden window is reused, and
    // otherwise a new window opens.
    void tabsOnAndOff()
    {
        DebugLogCapture log;
        QCoro::waitFor(manager().newRemoteDesktop("A"));
        QTRY_VERIFY_WITH_TIMEOUT(started(1), 10000);
        QCoro::waitFor(manager().newRemoteDesktop("B"));
        QTRY_COMPARE(peersOf(1), (QStringList{"A", "B"}));
        QVERIFY(!log.contains("call active_session"));
        QTRY_COMPARE(selectedOf(1), QStringLiteral("B"));

        setTabs(false);
        QCoro::waitFor(manager().newRemoteDesktop("C"));
        QTRY_VERIFY_WITH_TIMEOUT(started(2), 10000);
        QVERIFY(log.contains("[Remote Page] call active_session with args C from window 0"));
        QCoro::waitFor(manager().newRemoteDesktop("A"));
        QTRY_COMPARE(selectedOf(1), QStringLiteral("A"));
        QCOMPARE(m_sessions.size(), std::size_t(2));

        // Window 2 hides (its user closed it) and takes the next session.
        session(2).wm->requestClose();
        QTRY_COMPARE(manager().inactiveWindowIds(), QList<int>{2});
        QCoro::waitFor(manager().newRemoteDesktop("D"));
        QTRY_VERIFY(session(2).wm->isVisible());
        QTRY_COMPARE(peersOf(2), QStringList{"D"});
        QTRY_COMPARE(manager().activeWindows(), (QSet<int>{1, 2}));
        QVERIFY(manager().inactiveWindowIds().isEmpty());
        QCOMPARE(m_sessions.size(), std::size_t(2));

        // A terminal request never becomes a tab: another peer opens a new window.
        QCoro::waitFor(manager().newTerminal("T1"));
        QTRY_VERIFY_WITH_TIMEOUT(started(3), 10000);
        QCoro::waitFor(manager().newTerminal("T2"));
        QTRY_VERIFY_WITH_TIMEOUT(started(4), 10000);
        QCOMPARE(manager().findWindowsByType(WindowType::Terminal), (QList<int>{3, 4}));
    }

    // call reaches the first shown window of the kind, else the oldest; replies carry the
    // sender's id; an unknown method answers null; Main is window 0 from any window.
    void calls()
    {
        QCoro::waitFor(manager().newRemoteDesktop("A"));
        QTRY_VERIFY_WITH_TIMEOUT(started(1), 10000);
        setTabs(false);
        QCoro::waitFor(manager().newRemoteDesktop("B"));
        QTRY_VERIFY_WITH_TIMEOUT(started(2), 10000);
        // Windows that are not shown (but keep their tabs).
        QCoro::waitFor(manager().unregisterActiveWindow(1));
        QTRY_COMPARE(manager().activeWindowIds(), QList<int>{2});
        auto reply = [this](WindowType type, const QString &method) {
            return QCoro::waitFor(manager().call(type, method, QVariant())).result;
        };
        QCOMPARE(reply(WindowType::RemoteDesktop, "get_remote_list"), QVariant("B"));
        QCoro::waitFor(manager().unregisterActiveWindow(2));
        QTRY_VERIFY(manager().activeWindowIds().isEmpty());
        QCOMPARE(reply(WindowType::RemoteDesktop, "get_remote_list"), QVariant("A"));
        QVERIFY(reply(WindowType::RemoteDesktop, "no_such_method").isNull());
        QVERIFY(reply(WindowType::FileTransfer, "get_remote_list").isNull());

        DebugLogCapture log;
        KalvenorMultiWindowManager &fromSession = session(2).context->multiWindowManager();
        const QVariant screens =
            QCoro::waitFor(fromSession.call(WindowType::Main, "get_screen_list", QString())).result;
        QVERIFY(QJsonDocument::fromJson(screens.toString().toUtf8()).isArray());
        QVERIFY(log.contains("[Main] call get_screen_list with args  from window 2"));
        QVERIFY(QCoro::waitFor(fromSession.call(WindowType::Main, "no_such_method", QString()))
                    .result.isNull());
    }

    // A window that calls itself from inside its own handler gets its answer.
    void aWindowCallingItselfDoesNotDeadlock()
    {
        WindowContext &main = *m_main->context;
        main.multiWindowManager().installMethodHandler(
            [](int from, QString method, QVariant) -> QCoro::Task<QVariant> {
                if (method == u"outer") {
                    const QVariant inner = co_await MultiWindowHost::instance().invokeMethod(
                        0, QStringLiteral("inner"), QVariant(), 0);
                    co_return inner.toString() + QStringLiteral(" via outer");
                }
                co_return QStringLiteral("inner from %1").arg(from);
            });
        const QVariant answer = QCoro::waitFor(
            MultiWindowHost::instance().invokeMethod(0, QStringLiteral("outer"), QVariant(), 0));
        QCOMPARE(answer.toString(), QStringLiteral("inner from 0 via outer"));
    }

    // The main window's handler refuses malformed arguments without opening anything.
    void mainWindowMethods()
    {
        WindowContext &main = *m_main->context;
        auto call = [&main](const QString &method, const QVariant &argument) {
            return QCoro::waitFor(mainWindowMethod(main, 3, method, argument));
        };
        DebugLogCapture log;
        QVERIFY(call("move_tab_to_new_window", "x,peer,sid,RemoteDesktop").isNull());
        QVERIFY(log.contains("Failed to parse window id 'x,peer,sid,RemoteDesktop'"));
        QVERIFY(call("move_tab_to_new_window", "1,peer,sid,Remote").isNull());
        QVERIFY(log.contains("Failed to parse window type '1,peer,sid,Remote'"));
        call("move_tab_to_new_window", "1,peer,sid,FileTransfer");
        QVERIFY(call("remote_window_coords", "abc").isNull());
        QCOMPARE(call("remote_window_coords", "1"), QVariant("[]"));
        QCOMPARE(call("get_window_info", QString()), QVariant(QString()));
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            testing::await(mainWindowMethod(main, 3, QStringLiteral("connect"),
                                            QVariantMap{{"password", "secret"}})));
        QVERIFY(log.contains("[Main] connect without a peer id"));
        QVERIFY(!log.contains("secret"));
        QCoreApplication::processEvents();
        QVERIFY(m_sessions.empty());

        // A monitor of all three displays opens in a window of its own, at the default frame
        // (an earlier test's remote-control windows saved theirs when they closed).
        for (const QString &peer : {QString(), QStringLiteral("P")}) {
            const QString key = windowFrameKey(main, WindowType::RemoteDesktop);
            if (peer.isEmpty())
                QCoro::waitFor(main.bind().setLocalQueltOption(key, QString()));
            else
                main.bind().mainSetPeerQueltOptionSync(peer, key, QString());
        }
        call("open_monitor_session", R"({"window_id":3,"peer_id":"P","display":-1,)"
                                     R"("display_count":3,"window_type":1})");
        QTRY_VERIFY_WITH_TIMEOUT(started(1), 10000);
        QCOMPARE(session(1).argument.value("displays").toVariant(),
                 QVariant(QVariantList{0, 1, 2}));
        QCOMPARE(session(1).argument.value("tab_window_id").toInt(), 3);
        QVERIFY2(session(1).wm->frame().size() == QSize(1300, 740),
                 qPrintable(session(1).wm->calls.join(u';')));

        // With a screen rectangle the new window moves to that screen and goes full screen.
        testing::TwoScreens screens;
        call("open_monitor_session", R"({"window_id":1,"peer_id":"Q","display":1,)"
                                     R"("display_count":2,"window_type":1,)"
                                     R"("screen_rect":{"l":1920,"t":0,"r":3200,"b":1024}})");
        QTRY_VERIFY_WITH_TIMEOUT(started(2), 10000);
        QCOMPARE(session(2).argument.value("displays").toVariant(), QVariant(QVariantList{1}));
        QTRY_VERIFY(session(2).wm->isFullScreen());
        QCOMPARE(session(2).wm->frame(), QRect(1950, 30, 600, 400));
    }

    // A call with a malformed argument fails in the calling window, which sees the error,
    // and changes nothing.
    void malformedArgumentsFail_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("connect without id") << "connect" << QVariant(QVariantMap{{"isRDP", true}});
        QTest::newRow("connect with a text") << "connect" << QVariant("123456789");
        QTest::newRow("show without id") << "show" << QVariant(QVariantMap{});
        QTest::newRow("hide with a text id") << "hide" << QVariant(QVariantMap{{"id", "two"}});
        QTest::newRow("monitor not JSON") << "open_monitor_session" << QVariant("{window_id:1");
        QTest::newRow("monitor without display")
            << "open_monitor_session"
            << QVariant(R"({"window_id":1,"peer_id":"P","display_count":2,"window_type":1})");
        QTest::newRow("monitor with a number as peer")
            << "open_monitor_session"
            << QVariant(R"({"window_id":1,"peer_id":7,"display":0,"display_count":2,)"
                        R"("window_type":1})");
    }
    void malformedArgumentsFail()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        KalvenorMultiWindowManager &windows = m_main->context->multiWindowManager();
        const QSet<int> shown = windows.activeWindows();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 testing::await(MultiWindowHost::instance().invokeMethod(
                                     kMainWindowId, method, argument, 3)));
        QCoreApplication::processEvents();
        QVERIFY(m_sessions.empty());
        QCOMPARE(windows.activeWindows(), shown);
    }

    // A window closed before its start-up is over hides, and the main window learns it.
    void closedWhileStarting()
    {
        DebugLogCapture log;
        QCoro::waitFor(manager().newFileTransfer("F"));
        QCOMPARE(m_sessions.size(), std::size_t(1));
        session(1).wm->requestClose();
        QVERIFY(!session(1).wm->closed);
        QTRY_VERIFY(log.contains("[Main] call hide with args {\"id\":1} from window 1"));
    }

    // Closing all windows saves the frames of every window, but of the terminal windows only
    // the last one's, and empties the kinds' lists.
    void closeAllSubWindows()
    {
        QCoro::waitFor(manager().newFileTransfer("F"));
        QCoro::waitFor(manager().newTerminal("T1"));
        QCoro::waitFor(manager().newTerminal("T2"));
        QTRY_VERIFY_WITH_TIMEOUT(started(1) && started(2) && started(3), 10000);
        DebugLogCapture log;
        QCoro::waitFor(manager().closeAllSubWindows());
        QVERIFY(log.contains("closing multi window, type: WindowType.FileTransfer id: 1"));
        QVERIFY(!log.contains("closing multi window, type: WindowType.Terminal id: 2"));
        QVERIFY(log.contains("closing multi window, type: WindowType.Terminal id: 3"));
        QVERIFY(log.contains("Saving frame: 3: 1340.0/780.0"));
        QVERIFY(session(2).wm->closed);
        QVERIFY(manager().findWindowsByType(WindowType::Terminal).isEmpty());
        QVERIFY(manager().activeWindowIds().isEmpty());
        // A "show" a closed window had queued does not count it as shown again.
        QCoro::waitFor(manager().registerActiveWindow(3));
        QVERIFY(manager().activeWindowIds().isEmpty());
    }
};

QTEST_MAIN(TestMultiWindowManager)
#include "test_multi_window_manager.moc"
