// The shell's start-up against the stand-in core: the order of the core calls per window
// kind, failures during start-up, the routing of global events, the shell's own handlers,
// and the end of the run when the last window hides.
#include "app/app.h"
#include "cm_clients.h"
#include "control.h"
#include "dispatch.h"
#include "events.h"
#include "generated_bridge.h"
#include "models/cm/cm_file_model.h"
#include "models/cm/server_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_lifecycle.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "window_runtime.h"
#include "windows/cm/cm_client_tabs.h"
#include "windows/cm/cm_page.h"
#include "windows/install/install_page.h"
#include "windows/main/main_window_methods.h"
#include "windows/shared/tab_bar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

using namespace kv;
using kv::ops::Op;
using standinfixture::lastCallSeq;
using standinfixture::opsSince;

namespace {

// Each name's first index in ops; fails the test when one is missing or out of order.
bool inOrder(const QStringList &ops, const QStringList &names)
{
    qsizetype last = -1;
    for (const QString &name : names) {
        const qsizetype at = ops.indexOf(name);
        if (at < 0 || at < last) {
            qWarning() << "out of order or missing:" << name << "in" << ops;
            return false;
        }
        last = at;
    }
    return true;
}

// A recording window manager that also notes its hides and closes, after its window's name,
// in a list that several windows may share (the order between windows).
struct NotingWindowManager : RecordingWindowManager {
    QStringList *notes = nullptr;
    QString name;

    void hide() override
    {
        note(QStringLiteral("hide"));
        RecordingWindowManager::hide();
    }
    void close() override
    {
        note(QStringLiteral("close"));
        RecordingWindowManager::close();
    }
    void note(const QString &what)
    {
        if (notes)
            notes->append(name + u' ' + what);
    }
};

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<NotingWindowManager> wm = std::make_shared<NotingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

void emitTo(WindowContext &context, const QString &json)
{
    standin::emitToWindow(int32_t(context.platformFfi().runtime().key()), QVariantList{0, json});
}

} // namespace

class TestShellStartup : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QList<std::pair<QString, QVariantMap>> m_hostMessages;

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(m_home.path()));
        RdPlatformChannel::instance().setHost(
            [this](const QString &method, const QVariantMap &args) {
                m_hostMessages.append({method, args});
            });
    }

    void cleanup()
    {
        // Calls still waiting for the core when their window went fail now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        standin::clearFailures();
        MultiWindowHost::instance().reset();
        m_hostMessages.clear();
    }

    void mainWindowStartUpOrder()
    {
        DebugLogCapture log;
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        QTRY_VERIFY(opsSince(seq).contains("mainStartService"));
        const QStringList ops = opsSince(seq);
        QVERIFY(inOrder(ops, {"mainStartIpcUrlServer", "startGlobalEventStream", "mainDeviceId",
                              "mainDeviceName", "mainSetHomeDir", "mainInit",
                              "mainCheckConnectStatus", "mainStartService"}));
        QVERIFY(inOrder(ops, {"mainCheckConnectStatus", "pluginSyncUi", "pluginListReload"}));
        QVERIFY(!ops.contains("cmInit"));
        QVERIFY(log.contains("launch args: "));
        QVERIFY(log.contains("initializing FFI main"));
        QVERIFY(log.contains("_appType:main,info1-id:"));
        QVERIFY(log.contains("handled by uni links: false"));
        QVERIFY(!log.contains("initialize failed: "));
        QVERIFY(w.wm->isPreventClose());
        QVERIFY(!w.wm->movable);
        QCOMPARE(w.wm->title, QStringLiteral("Kalvenor"));
        QCOMPARE(w.context->multiWindowManager().activeWindows(), QSet<int>{0});
        QCOMPARE(w.context->platformFfi().appType(), QStringLiteral("main"));
    }

    // The connection manager initialises the core's connection-manager side before it hands
    // over the device facts, and shows its small window at the top right.
    void connectionManagerStartUp()
    {
        // A waiting client keeps the window shown (with none, the polls hide it).
        QVERIFY(standinfixture::useHome(m_home.path(),
                                        R"({"cm": {"clients": [{"id": 1, "name": "ann"}]}})"));
        standin::resetCmClients();
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {"--cm"});
        QTRY_VERIFY_WITH_TIMEOUT(w.context->cmWindowPrepared, 10000);
        QTRY_COMPARE(w.context->globalFfi().serverModel().clients().size(), 1);
        // The client is a tab of the window's bar, its page the one shown.
        DesktopTabController &controller = cmClientTabs(*w.context).controller();
        QCOMPARE(findTabController(*w.context), &controller);
        auto *page = w.context->rootWidget()->findChild<DesktopServerPage *>();
        QVERIFY(page);
        QTRY_COMPARE(page->tab()->strip()->tabViews().size(), 1);
        QVERIFY(controller.widget(QStringLiteral("1")));
        QTRY_COMPARE(page->tab()->currentPage(), controller.widget(QStringLiteral("1")));
        // The card, once shown, made its client the file log's current one.
        QTRY_COMPARE(w.context->globalFfi().cmFileModel().currentId(), std::optional(1));
        // The calls below try the showing and hiding by themselves.
        w.context->globalFfi().serverModel().stopPolling();
        QVERIFY(standinfixture::useHome(m_home.path()));
        standin::resetCmClients(); // the windows of later cases have no client
        const QStringList ops = opsSince(seq);
        QVERIFY(inOrder(ops, {"startGlobalEventStream", "cmInit", "mainDeviceId", "mainInit",
                              "cmGetConfig", "mainHideDock"}));
        QVERIFY(!ops.contains("mainStartIpcUrlServer"));
        QCOMPARE(w.context->currentDesktopType, std::optional(DesktopType::cm));
        QVERIFY(w.wm->isVisible());
        QCOMPARE(w.wm->opacity(), 1.0);
        QCOMPARE(w.wm->frame().size(), QSize(300, 490));
        QCOMPARE(w.wm->frame().topRight(), QPoint(1919, 0));
        QTRY_VERIFY(!w.wm->resizable);
        QVERIFY(!w.context->globalFfi().serverModel().hideCm());

        // Later shows and hides act only on a change of opacity.
        QCoro::waitFor(hideCmWindow(*w.context));
        QCOMPARE(w.wm->opacity(), 0.0);
        QVERIFY(!w.wm->isVisible());
        const qsizetype calls = w.wm->calls.size();
        QCoro::waitFor(hideCmWindow(*w.context));
        QCOMPARE(w.wm->calls.size(), calls);
        QCoro::waitFor(showCmWindow(*w.context));
        QVERIFY(w.wm->isVisible());
        QCOMPARE(w.wm->opacity(), 1.0);
    }

    // With "hide_cm" "true" the connection manager starts hidden: opacity 0, minimised, no
    // Dock icon.
    void connectionManagerStartsHidden()
    {
        QVERIFY(standinfixture::useHome(m_home.path(), R"({"cm": {"hide_cm": "true"}})"));
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {"--cm"});
        QTRY_VERIFY_WITH_TIMEOUT(w.context->cmWindowPrepared, 10000);
        QVERIFY(standinfixture::useHome(m_home.path()));
        QVERIFY(w.context->globalFfi().serverModel().hideCm());
        QVERIFY(!w.wm->isVisible());
        QVERIFY(w.wm->isMinimized());
        QCOMPARE(w.wm->opacity(), 0.0);
        QVERIFY(!w.wm->calls.contains("show"));
        QVERIFY(opsSince(seq).contains("mainHideDock"));
    }

    void connectionManagerBeforeItsFirstShowIgnoresCalls()
    {
        Window w;
        w.context->currentDesktopType = DesktopType::cm;
        QCoro::waitFor(showCmWindow(*w.context));
        QCoro::waitFor(hideCmWindow(*w.context));
        QVERIFY(w.wm->calls.isEmpty());
    }

    // A failing step is logged with the lead-in, skips the rest of the core start-up, and
    // the window still starts.
    void failedStartUpStepIsLogged()
    {
        standin::injectFailure(Op::mainDeviceName, QStringLiteral("error"));
        DebugLogCapture log;
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        QVERIFY(log.contains("initialize failed: "));
        const QStringList ops = opsSince(seq);
        QVERIFY(ops.contains("mainDeviceName"));
        QVERIFY(!ops.contains("mainSetHomeDir"));
        QVERIFY(!ops.contains("mainInit"));
    }

    void withoutTheCoreTheRunEnds_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("main window") << QStringList{};
        QTest::newRow("connection manager") << QStringList{"--cm"};
    }

    // A process whose core cannot be opened says so and asks the host to terminate instead
    // of staying without a window.
    void withoutTheCoreTheRunEnds()
    {
        QFETCH(QStringList, args);
        DebugLogCapture log;
        Window w;
        w.context->platformFfi().setSymbolLookup([](const char *) -> void * { return nullptr; });
        runMain(w.context, args);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_hostMessages.begin(), m_hostMessages.end(),
                                             [](const auto &m) { return m.first == u"terminate"; }),
                                 10000);
        QVERIFY(!w.context->hasBind());
        QVERIFY(log.contains("initialize failed: "));
        QVERIFY(log.contains("The core is not available; closing."));
        QVERIFY(!w.wm->isVisible());
    }

    // The install page runs as app kind "main" without a desktop type: it starts the link
    // server like the main window and follows the theme like a session window.
    void installPage()
    {
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {"x", "--install"});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->isVisible(), 10000);
        QCOMPARE(w.context->currentDesktopType, std::nullopt);
        QVERIFY(opsSince(seq).contains("mainStartIpcUrlServer"));
        QCOMPARE(w.wm->frame().size(), QSize(800, 600));
        QVERIFY(w.wm->options.center);
        QVERIFY(!w.context->platformFfi().registerEventHandler(
            "theme", "theme", [](QJsonObject) -> QCoro::Task<> { co_return; }));
    }

    void sessionWindowKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<QString>("title");
        QTest::newRow("remote") << 1 << "remote,7"
                                << "Remote Desktop - Kalvenor";
        QTest::newRow("file transfer") << 2 << "file transfer"
                                       << "File Transfer - Kalvenor";
        QTest::newRow("view camera") << 3 << "view camera"
                                     << "View Camera - Kalvenor";
        QTest::newRow("port forward") << 4 << "port forward"
                                      << "Port Forward - Kalvenor";
        QTest::newRow("terminal") << 5 << "terminal"
                                  << "Kalvenor";
    }

    // A session window starts its stream under its app kind, shows itself and reports it to
    // the main window.
    void sessionWindowKinds()
    {
        QFETCH(int, type);
        QFETCH(QString, stream);
        QFETCH(QString, title);
        Window main;
        main.context->currentDesktopType = DesktopType::main;
        installMainWindowMethodHandler(*main.context);
        MultiWindowHost::instance().registerWindow(
            0, main.wm.get(), [&](int from, QString m, QVariant a) {
                return main.context->multiWindowManager().handleMethod(from, m, a);
            });
        // The handler refers to this function's window: the host forgets it before it goes,
        // so a call still on its way to the main window answers null.
        const auto forgetMain =
            qScopeGuard([] { MultiWindowHost::instance().unregisterWindow(0); });
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context,
                {"multi_window", "7", QStringLiteral(R"({"type":%1,"id":"123"})").arg(type)});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->isVisible(), 10000);
        QTRY_COMPARE(main.context->multiWindowManager().activeWindows(), QSet<int>{7});
        // Named after the peer it was opened for.
        // (a remote-control or camera tab adds the peer's host name once it is known)
        QVERIFY2(w.wm->title.startsWith(QStringLiteral("123")) &&
                     w.wm->title.endsWith(QStringLiteral(" - ") + title),
                 qPrintable(w.wm->title));
        QVERIFY(w.wm->isPreventClose());
        QCOMPARE(w.context->stateGlobal().windowId, 7);
        const QList<QJsonObject> streams =
            standinfixture::argsOf(QStringLiteral("startGlobalEventStream"), seq);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0]["appType"].toString(), stream);
        QCOMPARE(opsSince(seq).contains("mainInitInputSource"), type == 1 || type == 3);
        // Remote and camera windows load their dragged overlay positions before their view.
        QStringList positions;
        for (const QJsonObject &args : standinfixture::argsOf("getLocalQueltOption", seq)) {
            if (args["k"].toString().startsWith("draggablePosition"))
                positions << args["k"].toString();
        }
        const QStringList loaded{"draggablePositionChat", "draggablePositionMobile",
                                 "draggablePositionIOS"};
        QCOMPARE(positions, type == 1 || type == 3 ? loaded : QStringList());
    }

    // Events go to every handler of their name in registration order, never to the callback;
    // other events go to the callback; a text that is no JSON object is logged and dropped.
    void routing()
    {
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        PlatformFFI &ffi = w.context->platformFfi();
        QStringList seen;
        auto handler = [&seen](QString tag) {
            return [&seen, tag](QJsonObject e) -> QCoro::Task<> {
                seen << tag + u':' + e.value("n").toString();
                co_return;
            };
        };
        QVERIFY(ffi.registerEventHandler("ping", "a", handler("a")));
        QVERIFY(ffi.registerEventHandler("ping", "b", handler("b")));
        QVERIFY(!ffi.registerEventHandler("ping", "a", handler("a2")));
        QVERIFY(ffi.registerEventHandler("ping", "b", handler("b2"), true));
        QVERIFY(ffi.registerEventHandler("boom", "x", [](QJsonObject) -> QCoro::Task<> {
            throw std::runtime_error("handler failed");
            co_return;
        }));
        ffi.setEventCallback([&seen](QJsonObject e) -> QCoro::Task<> {
            // The core's own report of its plugin list also reaches the callback.
            if (e.value("name").toString() != u"plugin_manager")
                seen << QStringLiteral("callback:") + e.value("name").toString();
            co_return;
        });
        DebugLogCapture log;
        emitTo(*w.context, R"({"name":"ping","n":"1"})");
        emitTo(*w.context, R"({"name":"other"})");
        emitTo(*w.context, R"([1,2])");
        emitTo(*w.context, R"("text")");
        emitTo(*w.context, R"({"name":"boom"})");
        emitTo(*w.context, R"({"n":"no name"})");
        QTRY_COMPARE(seen, (QStringList{"a:1", "b2:1", "callback:other", "callback:"}));
        QTRY_COMPARE(log.lines().filter("json.decode fail(): ").size(), 3);
    }

    // Events that no handler takes and that come before the window set its callback (the
    // stream starts first) reach the first callback, in their order; none is lost. A
    // file-transfer window sets no callback of its own.
    void eventsBeforeTheCallbackAreKept()
    {
        Window w;
        runMain(w.context, {"multi_window", "9", R"({"type":2})"});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->isVisible(), 10000);
        PlatformFFI &ffi = w.context->platformFfi();
        QVERIFY(!ffi.hasEventCallback());
        bool marked = false;
        QVERIFY(ffi.registerEventHandler("marker", "m", [&marked](QJsonObject) -> QCoro::Task<> {
            marked = true;
            co_return;
        }));
        emitTo(*w.context, R"({"name":"first"})");
        emitTo(*w.context, R"({"name":"second"})");
        emitTo(*w.context, R"({"name":"marker"})");
        // Routed one after another: once the marker is handled, the two were routed too.
        QTRY_VERIFY(marked);
        QStringList seen;
        ffi.setEventCallback([&seen](QJsonObject e) -> QCoro::Task<> {
            const QString name = e.value("name").toString();
            if (name == u"first" || name == u"second" || name == u"third")
                seen << name;
            co_return;
        });
        emitTo(*w.context, R"({"name":"third"})");
        QTRY_COMPARE(seen, (QStringList{"first", "second", "third"}));
    }

    void startKeepsAStoredSystemTheme_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << "";
        QTest::newRow("system") << "system";
    }

    // A main window's start applies a stored "follow the system" without storing anything,
    // telling the core or the host: the window then follows the platform's look.
    void startKeepsAStoredSystemTheme()
    {
        QFETCH(QString, stored);
        {
            Window first;
            runMain(first.context, {});
            QTRY_VERIFY_WITH_TIMEOUT(first.wm->calls.contains("show"), 10000);
            QCoro::waitFor(first.context->bind().mainSetLocalOption("theme", stored));
        }
        cleanup();
        const qint64 seq = lastCallSeq();
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        QCoreApplication::processEvents();
        QCOMPARE(w.context->bind().mainGetLocalOption("theme"), stored);
        QCOMPARE(w.context->theme().appliedMode(), ThemeMode::system);
        QVERIFY(standinfixture::argsOf("mainSetLocalOption", seq).isEmpty());
        QCOMPARE(standinfixture::callsOf("mainChangeTheme", seq), 0);
        for (const auto &message : m_hostMessages)
            QVERIFY(message.first != u"setWindowTheme");
    }

    // With an access token stored, a cache load that fails is logged and the main window
    // still shows.
    void failingCacheLoadStillShowsTheMainWindow_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("leadIn");
        QTest::newRow("address book") << int(Op::mainLoadAb) << "load ab cache: ";
        QTest::newRow("group") << int(Op::mainLoadGroup) << "load group cache: ";
    }
    void failingCacheLoadStillShowsTheMainWindow()
    {
        QFETCH(int, op);
        QFETCH(QString, leadIn);
        {
            Window first;
            runMain(first.context, {});
            QTRY_VERIFY_WITH_TIMEOUT(first.wm->calls.contains("show"), 10000);
            QCoro::waitFor(first.context->bind().mainSetLocalOption("access_token", "tok"));
        }
        cleanup();
        standin::injectFailure(Op(op), QStringLiteral("error"));
        DebugLogCapture log;
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        QVERIFY(log.contains(leadIn));
        QCoro::waitFor(w.context->bind().mainSetLocalOption("access_token", ""));
    }

    // "theme" and "language" are the shell's own handlers outside the main window only.
    void themeHandlersOnlyOutsideMain()
    {
        Window main;
        runMain(main.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->calls.contains("show"), 10000);
        QList<QJsonObject> reachedCallback;
        main.context->platformFfi().setEventCallback([&](QJsonObject e) -> QCoro::Task<> {
            // The core's own report of its plugin list also reaches the callback.
            if (e.value("name").toString() != u"plugin_manager")
                reachedCallback << e;
            co_return;
        });
        DebugLogCapture log;
        emitTo(*main.context, R"({"name":"theme","dark":"dark"})");
        QTRY_COMPARE(reachedCallback.size(), 1);
        emitTo(*main.context, R"({"name":"language","lang":"de"})");
        QTRY_COMPARE(reachedCallback.size(), 2);
        QVERIFY(!log.contains("=====Global State Rebuild"));

        Window session;
        runMain(session.context, {"multi_window", "9", R"({"type":2})"});
        QTRY_VERIFY_WITH_TIMEOUT(session.wm->isVisible(), 10000);
        MyTheme &theme = session.context->theme();
        QSignalSpy applied(&theme, &MyTheme::modeApplied);
        emitTo(*session.context, R"({"name":"theme","dark":"dark"})");
        QTRY_COMPARE(theme.appliedMode(), ThemeMode::dark);
        emitTo(*session.context, R"({"name":"theme"})");
        emitTo(*session.context, R"({"name":"theme","dark":null})");
        emitTo(*session.context, R"({"name":"theme","dark":1})");
        emitTo(*session.context, R"({"name":"theme","dark":"light"})");
        QTRY_COMPARE(theme.appliedMode(), ThemeMode::light);
        QCOMPARE(applied.size(), 2); // the events without a text changed nothing
        emitTo(*session.context, R"({"name":"theme","dark":"Dark"})");
        QTRY_COMPARE(theme.appliedMode(), ThemeMode::system);
        // Following the system, the window follows the platform's look from then on.
        theme.platformIsDark = [] { return true; };
        theme.onBrightnessChanged();
        QVERIFY(theme.isDark());
        theme.platformIsDark = [] { return false; };
        theme.onBrightnessChanged();
        QVERIFY(!theme.isDark());
        QCOMPARE(theme.appliedMode(), ThemeMode::system);

        // "language" rebuilds the session window so that its texts are translated anew.
        emitTo(*session.context, R"({"name":"language","lang":"de"})");
        QTRY_VERIFY(log.contains("=====Global State Rebuild (win-9)====="));
        QCOMPARE(reachedCallback.size(), 2);
    }

    // When the last shown window hides, every session window closes, then the main window,
    // and the host is asked to terminate at once and again every 30 ms.
    void runEndsWhenTheLastWindowHides()
    {
        DebugLogCapture log;
        Window main;
        runMain(main.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->calls.contains("show"), 10000);
        auto session = std::make_shared<Window>();
        runMain(session->context, {"multi_window", "3", R"({"type":5})"});
        QTRY_COMPARE_WITH_TIMEOUT(main.context->multiWindowManager().activeWindows(),
                                  (QSet<int>{0, 3}), 10000);

        main.wm->requestClose(); // the main window only hides
        QTRY_COMPARE(main.context->multiWindowManager().activeWindows(), QSet<int>{3});
        QVERIFY(!main.wm->closed);
        auto terminations = [this] {
            return std::count_if(m_hostMessages.begin(), m_hostMessages.end(),
                                 [](const auto &m) { return m.first == u"terminate"; });
        };
        QCOMPARE(terminations(), 0);

        session->wm->requestClose();
        QTRY_VERIFY(log.contains("Start closing Kalvenor..."));
        QVERIFY(session->wm->closed);
        QVERIFY(main.wm->closed);
        QVERIFY(!main.wm->isPreventClose());
        QTRY_VERIFY(terminations() >= 3);
        QVERIFY(log.contains("[MultiWindowHandler] active window changed: {}"));
    }

    // A "close" link closes every session window and waits until they have closed (their
    // frames written) before the main window goes; then the run ends.
    void closeLinkClosesSessionWindowsFirst()
    {
        DebugLogCapture log;
        QStringList notes;
        QList<std::shared_ptr<Window>> sessions;
        MultiWindowHost::instance().setWindowFactory([&](int id, const QString &arg) {
            auto session = std::make_shared<Window>();
            session->wm->name = QStringLiteral("session");
            session->wm->notes = &notes;
            sessions.append(session);
            runMain(session->context, {"multi_window", QString::number(id), arg});
        });
        auto forget = qScopeGuard([] { MultiWindowHost::instance().setWindowFactory({}); });
        Window main;
        main.wm->name = QStringLiteral("main");
        main.wm->notes = &notes;
        runMain(main.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->calls.contains("show"), 10000);
        QCoro::waitFor(main.context->multiWindowManager().newFileTransfer("444555666"));
        QTRY_COMPARE(sessions.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(sessions.first()->wm->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(main.context->multiWindowManager().activeWindows().size(), 2,
                                  10000);
        notes.clear();

        emitTo(*main.context, R"({"name":"on_url_scheme_received","url":"close"})");
        QTRY_VERIFY_WITH_TIMEOUT(main.wm->closed, 10000);
        QVERIFY(sessions.first()->wm->closed);
        QVERIFY(log.contains("closing all instances"));
        QVERIFY(log.contains("closing multi window, type: WindowType.FileTransfer id: "));
        const qsizetype sessionClosed = notes.indexOf(QStringLiteral("session close"));
        QVERIFY2(sessionClosed >= 0, qPrintable(notes.join(u", ")));
        for (qsizetype i = 0; i < notes.size(); ++i)
            if (notes[i].startsWith(u"main "))
                QVERIFY2(i > sessionClosed, qPrintable(notes.join(u", ")));
        QTRY_VERIFY(std::any_of(m_hostMessages.begin(), m_hostMessages.end(),
                                [](const auto &m) { return m.first == u"terminate"; }));
    }

    // A main window started to open a session stays hidden and is never counted as shown:
    // the run ends when that session's window hides.
    void runEndsAfterTheLaunchedSessionHides()
    {
        DebugLogCapture log;
        QList<std::pair<int, std::shared_ptr<Window>>> sessions;
        MultiWindowHost::instance().setWindowFactory([&sessions](int id, const QString &arg) {
            auto session = std::make_shared<Window>();
            sessions.append({id, session});
            runMain(session->context, {"multi_window", QString::number(id), arg});
        });
        Window main;
        runMain(main.context, {"--terminal", "5"});
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("handled by uni links: false"), 10000);
        QTRY_VERIFY(main.wm->calls.contains("hide"));
        QVERIFY(!main.wm->calls.contains("show"));

        QTRY_COMPARE(sessions.size(), 1);
        const auto [id, session] = sessions.first();
        QTRY_VERIFY_WITH_TIMEOUT(session->wm->isVisible(), 10000);
        QCOMPARE(main.context->multiWindowManager().activeWindows(), QSet<int>{id});
        // The terminal's session may have reached the peer and named its host already.
        QVERIFY2(session->wm->title == u"5 - Kalvenor" ||
                     session->wm->title == u"5@linux-desktop - Kalvenor",
                 qPrintable(session->wm->title));
        QVERIFY(!log.contains("Start closing Kalvenor..."));
        session->wm->requestClose();
        QTRY_VERIFY(log.contains("Start closing Kalvenor..."));
        QVERIFY(session->wm->closed);
        QVERIFY(main.wm->closed);
        MultiWindowHost::instance().setWindowFactory({});
    }

    void leftShiftOnly()
    {
        Window w;
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.wm->calls.contains("show"), 10000);
        PeerTabModel &tabs = w.context->globalFfi().peerTabModel();
        QWidget *top = w.context->rootWidget();
        QKeyEvent rightDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0, 0xffe2, 0);
        QApplication::sendEvent(top, &rightDown);
        QVERIFY(!tabs.isShiftDown());
        QKeyEvent leftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0, 0xffe1, 0);
        QApplication::sendEvent(top, &leftDown);
        QVERIFY(tabs.isShiftDown());
        QKeyEvent leftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 0, 0xffe1, 0);
        QApplication::sendEvent(top, &leftUp);
        QVERIFY(!tabs.isShiftDown());
    }
};

QTEST_MAIN(TestShellStartup)
#include "test_shell_startup.moc"
