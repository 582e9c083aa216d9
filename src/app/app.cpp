#include "app/app.h"

#include "app/entry_dispatch.h"
#include "binding_error.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/cm/server_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/plugins/native_ui_handler.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/uni_links.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "models/window/window_lifecycle.h"
#include "models/window/window_placement.h"
#include "models/window/window_setup.h"
#include "platform/multi_window_host.h"
#include "platform/platform_channel.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/event_loop.h"
#include "utils/redact.h"
#include "utils/shared_utils.h"
#include "utils/single_instance.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/dialogs/toast.h"
#include "views/session/elevation_dialogs.h"
#include "views/session/overlay.h"
#include "windows/cm/cm_page.h"
#include "windows/files/file_manager_page.h"
#include "windows/install/install_page.h"
#include "windows/main/main_tab_page.h"
#include "windows/port_forward/port_forward_tab_page.h"
#include "windows/remote/remote_screen.h"
#include "windows/shared/refresh_wrapper.h"
#include "windows/terminal/terminal_tab_page.h"

#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

using Builder = RefreshWrapper::Builder;

// The keysym of the left Shift key; the right one is 0xffe2. A key event that carries no
// keysym (synthesised input) counts as the left key.
constexpr quint32 kLeftShiftKeysym = 0xffe1;

// Tells the main window's peer tabs whether the left Shift key is held.
class ShiftListener : public QObject {
public:
    ShiftListener(WindowContext &context, QObject *parent) : QObject(parent), m_context(context) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(event);
            const quint32 sym = key->nativeVirtualKey();
            if (key->key() == Qt::Key_Shift && !key->isAutoRepeat() &&
                (sym == kLeftShiftKeysym || sym == 0))
                m_context.globalFfi().peerTabModel().setShiftDown(event->type() ==
                                                                  QEvent::KeyPress);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    WindowContext &m_context;
};

// Follows the platform's light or dark look while the theme follows the system.
class BrightnessWatcher : public QObject {
public:
    BrightnessWatcher(WindowContext &context, QObject *parent) : QObject(parent), m_context(context)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ThemeChange ||
            event->type() == QEvent::ApplicationPaletteChange)
            onBrightnessChanged();
        return QObject::eventFilter(watched, event);
    }

private:
    void onBrightnessChanged() { m_context.theme().onBrightnessChanged(); }

    WindowContext &m_context;
};

// Awaits one step of a window's start. A step that fails is logged as its lead-in followed
// by the error, and the start goes on without what the step would have given: every window
// appears whatever the core fails.
template <typename T> QCoro::Task<bool> awaitStep(QCoro::Task<T> step, QString leadIn)
{
    try {
        co_await std::move(step);
        co_return true;
    } catch (...) {
        logFailure(leadIn, std::current_exception());
    }
    co_return false;
}

// The window's page, or, when building it fails, a page that says so: the window shows
// either way.
QWidget *buildPage(WindowContext &context, const Builder &home, QWidget *parent)
{
    QString error;
    try {
        return home(parent);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what()).simplified();
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    debugPrint(QStringLiteral("Failed to build the window: ") + error);
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("windowBuildFailed"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(24);
    label->setText(translate(context, QStringLiteral("Failed to build the window")) +
                   QStringLiteral(": ") + error);
    return label;
}

// Builds the window's root view: a RefreshWrapper around the page, in the window's
// top-level widget.
void runApp(WindowContext &context, const QString &title, Builder home)
{
    QWidget *top = context.rootWidget();
    // Start-up only applies the stored mode: storing it belongs to an explicit choice, and a
    // stored "follow the system" stays so. It is applied before the views are built, so that
    // every view built takes the colours of the theme the window shows.
    runUserAction(QStringLiteral("Failed to apply the theme: "), [&context] {
        context.theme().applyMode(context.theme().getThemeModePreference());
    });
    auto *layout = top->layout() ? top->layout() : new QVBoxLayout(top);
    layout->setContentsMargins(0, 0, 0, 0);
    WindowContext *ctx = &context;
    layout->addWidget(new RefreshWrapper(
        context,
        [ctx, home = std::move(home)](QWidget *parent) { return buildPage(*ctx, home, parent); },
        top));
    context.windowManager().setTitle(title);
    top->installEventFilter(new BrightnessWatcher(context, top));
}

// A window's answer to another window's method call; null once the window is gone.
QCoro::Task<QVariant> handleWindowMethod(QPointer<WindowContext> owner, int from, QString method,
                                         QVariant argument)
{
    if (!owner)
        co_return QVariant();
    co_return co_await owner->multiWindowManager().handleMethod(from, std::move(method),
                                                                std::move(argument));
}

QCoro::Task<> runMainApp(std::shared_ptr<WindowContext> context)
{
    WindowContext &ctx = *context;
    co_await initEnv(ctx, QStringLiteral("main"));
    if (!ctx.hasBind()) {
        // Without the core the window has nothing to show: end the run.
        debugPrint(QStringLiteral("The core is not available; closing."));
        co_await RdPlatformChannel::instance().terminate();
        co_return;
    }
    QPointer<WindowContext> alive(&ctx);
    KalvenorImpl &bind = ctx.bind();
    runUserAction(QStringLiteral("Failed to check for a software update: "),
                  [&ctx] { checkUpdate(ctx); });
    // Without it the status line tells what the polls find (not ready while they fail).
    co_await awaitStep(bind.mainCheckConnectStatus(),
                       QStringLiteral("Failed to check the connection status: "));
    if (!alive)
        co_return;
    FFI &ffi = ctx.globalFfi();
    runUserAction(QStringLiteral("Failed to start the service: "), [&ffi] {
        startTask(ffi.serverModel().startService(),
                  QStringLiteral("Failed to start the service: "));
    });
    startTask(bind.pluginSyncUi(QStringLiteral("main")),
              QStringLiteral("Failed to sync the plugins' UI: "));
    startTask(bind.pluginListReload(), QStringLiteral("Failed to reload the plugin list: "));
    {
        QCoro::Task<bool> ab =
            awaitStep(ffi.abModel().loadCache(), QStringLiteral("Failed to load the ab cache: "));
        QCoro::Task<bool> group = awaitStep(ffi.groupModel().loadCache(),
                                            QStringLiteral("Failed to load the group cache: "));
        co_await ab;
        co_await group;
    }
    if (!alive)
        co_return;
    startTask(ffi.userModel().refreshCurrentUser(),
              QStringLiteral("Failed to refresh the current user: "));

    runApp(ctx, appName(ctx),
           [&ctx](QWidget *parent) -> QWidget * { return new DesktopTabPage(ctx, parent); });
    QWidget *top = ctx.rootWidget();
    top->installEventFilter(new ShiftListener(ctx, top));
    runUserAction(QStringLiteral("Failed to watch the window's frame: "),
                  [&ctx] { watchWindowFrame(ctx, WindowType::Main); });

    const bool alwaysOnTop =
        buildinOption(ctx, QStringLiteral("main-window-always-on-top")) == u"Y";
    WindowManager &wm = ctx.windowManager();
    wm.applyOptions(getHiddenTitleBarWindowOptions(true, std::nullopt, false, alwaysOnTop));

    // The window is ready to be shown once the options are applied.
    co_await awaitStep(restoreWindowPosition(ctx, WindowType::Main),
                       QStringLiteral("Failed to restore the window's frame: "));
    if (!alive)
        co_return;
    bool handled = false;
    try {
        handled = co_await initUniLinks(ctx);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Failed to handle the start's link: ") +
                   QString::fromUtf8(error.what()).simplified());
    }
    if (!alive)
        co_return;
    debugPrint(QStringLiteral("handled by uni links: ") +
               (handled ? QStringLiteral("true") : QStringLiteral("false")));
    if (!handled) {
        UriLinkInput launch;
        launch.cmdArgs = ctx.kBootArgs;
        runUserAction(QStringLiteral("Failed to handle the launch arguments: "),
                      [&] { handled = handleUriLink(ctx, launch); });
    }
    if (handled) {
        wm.hide();
    } else {
        wm.show();
        wm.focus();
        co_await awaitStep(ctx.multiWindowManager().registerActiveWindow(kMainWindowId),
                           QStringLiteral("Failed to register the shown window: "));
        if (!alive)
            co_return;
    }
    wm.setOpacity(1);
    runUserAction(QStringLiteral("Failed to set the window's title: "),
                  [&] { wm.setTitle(getWindowName(ctx, std::nullopt)); });
    wm.setResizable(!isIncomingOnly(ctx));
}

QCoro::Task<> runMultiWindow(std::shared_ptr<WindowContext> context, QJsonObject argument,
                             QString appType)
{
    WindowContext &ctx = *context;
    QPointer<WindowContext> alive(&ctx);
    co_await initEnv(ctx, appType);
    if (!alive)
        co_return;
    const int id = ctx.windowId();
    QString title;
    runUserAction(QStringLiteral("Failed to name the window: "),
                  [&] { title = getWindowName(ctx, ctx.launchWindowType); });
    MultiWindowHost &host = MultiWindowHost::instance();
    if (WindowManager *window = host.window(id)) {
        window->setPreventClose(true);
        window->setMovable(false);
    }
    const DesktopType type = *ctx.currentDesktopType;
    // The pages' dragged overlays start where the user left them: loaded once per window,
    // not on every rebuild (a reload would drop a drag not stored yet).
    if (type == DesktopType::remote || type == DesktopType::viewCamera)
        runUserAction(QStringLiteral("Failed to load the overlays' places: "),
                      [&ctx] { DraggablePositions::of(ctx).load(); });
    runApp(ctx, title, [&ctx, type, argument](QWidget *parent) -> QWidget * {
        switch (type) {
        case DesktopType::remote:
            return new DesktopRemoteScreen(ctx, argument, parent);
        case DesktopType::viewCamera:
            return new DesktopViewCameraScreen(ctx, argument, parent);
        case DesktopType::fileTransfer:
            return new DesktopFileTransferScreen(ctx, argument, parent);
        case DesktopType::portForward:
            return new DesktopPortForwardScreen(ctx, argument, parent);
        default:
            return new DesktopTerminalScreen(ctx, argument, parent);
        }
    });
    const WindowType windowType = ctx.launchWindowType.value_or(WindowType::Unknown);
    // The window is named after the peer it was opened for.
    const QString peerId = argument.value(QStringLiteral("id")).toString();
    if (!peerId.isEmpty())
        runUserAction(QStringLiteral("Failed to name the window: "),
                      [&] { ctx.windowManager().setTitle(getWindowNameWithId(ctx, peerId)); });
    runUserAction(QStringLiteral("Failed to watch the window's frame: "),
                  [&] { watchWindowFrame(ctx, windowType); });
    if (type == DesktopType::remote || type == DesktopType::viewCamera) {
        const std::optional<QRectF> screenRect = parseParamScreenRect(argument);
        const QJsonValue display = argument.value(QStringLiteral("display"));
        std::optional<int> displayIndex;
        if (display.isDouble())
            displayIndex = display.toInt();
        if (!screenRect)
            co_await awaitStep(restoreWindowPosition(ctx, windowType, id, peerId, displayIndex),
                               QStringLiteral("Failed to restore the window's frame: "));
        else // a monitor window goes full screen on the screen it was opened for
            co_await awaitStep(tryMoveToScreenAndSetFullscreen(ctx, screenRect),
                               QStringLiteral("Failed to place the window: "));
    } else {
        co_await awaitStep(restoreWindowPosition(ctx, windowType, id),
                           QStringLiteral("Failed to restore the window's frame: "));
    }
    if (!alive)
        co_return;
    if (WindowManager *window = host.window(id)) {
        window->show();
        startTask(host.invokeMethod(kMainWindowId, QStringLiteral("show"),
                                    QVariantMap{{QStringLiteral("id"), id}}, id),
                  QStringLiteral("Failed to register the shown window: "));
    }
}

QCoro::Task<> runConnectionManagerScreen(std::shared_ptr<WindowContext> context)
{
    WindowContext &ctx = *context;
    co_await initEnv(ctx, QStringLiteral("cm"));
    if (!ctx.hasBind()) {
        // Without the core there are no clients to show: the window would stay hidden and
        // the process would never end.
        debugPrint(QStringLiteral("The core is not available; closing."));
        co_await RdPlatformChannel::instance().terminate();
        co_return;
    }
    // The clients, their chats and their files reach this window only as the core's events:
    // without them it could only show "Waiting" and close itself later without a word.
    const auto endWithoutEvents = [] {
        debugPrint(QStringLiteral("The connection manager hears nothing of the core (its event "
                                  "stream failed); closing."));
        startTask(RdPlatformChannel::instance().terminate(),
                  QStringLiteral("Failed to terminate: "));
    };
    if (ctx.platformFfi().globalStreamFailed()) {
        endWithoutEvents();
        co_return;
    }
    QObject::connect(&ctx.platformFfi(), &PlatformFFI::globalStreamEnded, &ctx, endWithoutEvents);
    runApp(ctx, QString(),
           [&ctx](QWidget *parent) -> QWidget * { return new DesktopServerPage(ctx, parent); });
    // Closing the window (also after the last client went) closes the connections and ends
    // the process: the page's close handler does it.
    QPointer<WindowContext> alive(&ctx);
    // A setting the core cannot tell shows the window: hidden, nobody could reach it.
    QString hideSetting;
    try {
        hideSetting = co_await ctx.bind().cmGetConfig(QStringLiteral("hide_cm"));
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Failed to read hide_cm, showing the window: ") +
                   QString::fromUtf8(error.what()).simplified());
    }
    if (!alive)
        co_return;
    const bool hide = hideSetting == u"true";
    ctx.globalFfi().serverModel().setHideCm(hide);
    if (hide)
        co_await awaitStep(hideCmWindow(ctx, true), QStringLiteral("Failed to hide the window: "));
    else
        co_await awaitStep(showCmWindow(ctx, true), QStringLiteral("Failed to show the window: "));
    if (!alive)
        co_return;
    // From now on the clients decide whether the window shows (and when it closes).
    ctx.globalFfi().serverModel().startPolling();
    ctx.windowManager().setResizable(false);
    // Links that reach this process are the main process's to handle.
    listenUniLinks(ctx, false);
}

QCoro::Task<> runInstallPage(std::shared_ptr<WindowContext> context)
{
    WindowContext &ctx = *context;
    WindowManager &wm = ctx.windowManager();
    wm.ensureInitialized();
    QPointer<WindowContext> alive(&ctx);
    co_await initEnv(ctx, QStringLiteral("main"));
    if (!alive)
        co_return;
    runApp(ctx, QString(),
           [&ctx](QWidget *parent) -> QWidget * { return new InstallPage(ctx, parent); });
    wm.applyOptions(getHiddenTitleBarWindowOptions(false, QSize(800, 600), true));
    wm.show();
    wm.focus();
    wm.setOpacity(1);
    wm.center();
}

// The shell's own handlers of global events.
void registerShellEventHandlers(WindowContext &context)
{
    PlatformFFI &ffi = context.platformFfi();
    WindowContext *ctx = &context;
    if (context.currentDesktopType != DesktopType::main) {
        ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                                 [ctx](QJsonObject event) -> QCoro::Task<> {
                                     // Only a text chooses a mode: without one (absent,
                                     // null, a number) nothing changes.
                                     const QJsonValue dark = event.value(QStringLiteral("dark"));
                                     if (!dark.isString())
                                         co_return;
                                     co_await ctx->theme().changeDarkMode(
                                         themeModeFromText(dark.toString()));
                                 });
        ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                 [ctx](QJsonObject) -> QCoro::Task<> {
                                     // This window translates its texts anew and asks
                                     // every sub-window to rebuild too.
                                     reloadAllWindows(*ctx);
                                     co_return;
                                 });
    }
    ffi.registerEventHandler(QStringLiteral("native_ui"), QStringLiteral("native_ui"),
                             [ctx](QJsonObject event) -> QCoro::Task<> {
                                 NativeUiHandler::onEvent(*ctx, event);
                                 co_return;
                             });
}

} // namespace

QCoro::Task<> initEnv(WindowContext &context, QString appType)
{
    QPointer<WindowContext> alive(&context);
    registerWindowToasts(context);
    registerWindowControl(context);
    co_await context.platformFfi().init(appType);
    if (!alive)
        co_return;
    co_await initGlobalFFI(context);
    registerSessionDialogs(context);
    registerShellEventHandlers(context);
    runUserAction(QStringLiteral("Failed to tell the host the window theme: "), [&context] {
        startTask(context.theme().updateSystemWindowTheme(),
                  QStringLiteral("Failed to tell the host the window theme: "));
    });
}

QCoro::Task<> initGlobalFFI(WindowContext &context)
{
    debugPrint(QStringLiteral("_globalFFI init"));
    context.registry().put(std::make_shared<FFI>(context), {}, true);
    debugPrint(QStringLiteral("_globalFFI init end"));
    co_return;
}

void checkUpdate(WindowContext &context)
{
    if (!context.hasBind() || isCustomClient(context))
        return;
    WindowContext *ctx = &context;
    context.platformFfi().registerEventHandler(
        QStringLiteral("check_software_update_finish"),
        QStringLiteral("check_software_update_finish"), [ctx](QJsonObject event) -> QCoro::Task<> {
            const QJsonValue url = event.value(QStringLiteral("url"));
            if (url.isString())
                ctx->stateGlobal().updateUrl = url.toString();
            co_return;
        });
    QPointer<WindowContext> alive(&context);
    QTimer::singleShot(1000, &context, [alive] {
        if (alive && alive->hasBind())
            startTask(alive->bind().mainGetSoftwareUpdateUrl(),
                      QStringLiteral("Failed to check for a software update: "));
    });
}

namespace {

// The first window's start. One that fails before its window shows ends the run with a
// message, so that the process never runs on with no window (holding the single-instance
// lock, to which every later start would hand its link).
QCoro::Task<> runFirstWindow(std::shared_ptr<WindowContext> context, QStringList args)
{
    QPointer<WindowContext> alive(context.get());
    try {
        co_await runMain(std::move(context), std::move(args));
        co_return;
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("runMain: ") + QString::fromUtf8(error.what()).simplified());
    }
    if (alive && alive->rootWidget() && alive->rootWidget()->isVisible())
        co_return;
    debugPrint(QStringLiteral("The window could not start; closing."));
    co_await RdPlatformChannel::instance().terminate();
}

} // namespace

std::shared_ptr<WindowContext> startProgram(const QStringList &args)
{
    MultiWindowHost::instance().setWindowFactory([](int id, const QString &argument) {
        auto context = makeWindowContext();
        startTask(runMain(context, {QStringLiteral("multi_window"), QString::number(id), argument}),
                  QStringLiteral("runMain: "));
        MultiWindowHost::instance().adoptWindow(id, context);
    });
    auto first = makeWindowContext();
    startTask(runFirstWindow(first, args), QStringLiteral("runMain: "));
    return first;
}

QCoro::Task<> runMain(std::shared_ptr<WindowContext> context, QStringList args)
{
    WindowContext &ctx = *context;
    debugPrint(QStringLiteral("launch args: ") +
               QStringLiteral("[%1]").arg(redactArgs(args).join(u", ")));
    ctx.kBootArgs = args;
    const LaunchDecision decision = decideLaunch(args);
    ctx.currentDesktopType = decision.desktopType;
    ctx.launchWindowType = decision.windowType;
    ctx.windowArgument = decision.windowArgument;
    if (decision.windowId) {
        ctx.launchWindowId = *decision.windowId;
        ctx.stateGlobal().windowId = *decision.windowId;
    }
    if (!ctx.rootWidget()) {
        auto *top = new QWidget;
        ctx.setRootWidget(top);
        if (!ctx.hasWindowManager())
            ctx.setWindowManager(std::make_shared<QtWindowManager>(top));
    }
    WindowManager &wm = ctx.windowManager();
    // The host may call after the window went: the handler holds a guard, not the window.
    auto handler = [owner = QPointer<WindowContext>(&ctx)](int from, QString method, QVariant arg) {
        return handleWindowMethod(owner, from, std::move(method), std::move(arg));
    };

    switch (decision.start) {
    case LaunchDecision::Start::None:
        co_return;
    case LaunchDecision::Start::SessionWindow: {
        const int id = *decision.windowId;
        MultiWindowHost::instance().registerWindow(id, &wm, handler);
        // The main window may show the window before its start-up is over: closing it then
        // hides it too, and the main window learns it.
        wm.setPreventClose(true);
        QPointer<WindowContext> alive(&ctx);
        wm.onCloseRequested = [alive, id] {
            if (!alive)
                return;
            alive->windowManager().hide();
            startTask(MultiWindowHost::instance().invokeMethod(
                          kMainWindowId, QStringLiteral("hide"),
                          QVariantMap{{QStringLiteral("id"), id}}, id),
                      QStringLiteral("Failed to unregister the hidden window: "));
        };
        co_await runMultiWindow(context, decision.windowArgument, decision.appKind);
        co_return;
    }
    case LaunchDecision::Start::ConnectionManager: {
        debugPrint(QStringLiteral("--cm started"));
        wm.ensureInitialized();
        wm.onCloseRequested = [] {
            startTask(RdPlatformChannel::instance().terminate(),
                      QStringLiteral("Failed to terminate: "));
        };
        wm.setPreventClose(true);
        co_await runConnectionManagerScreen(context);
        co_return;
    }
    case LaunchDecision::Start::InstallPage:
        wm.setPreventClose(true);
        wm.onCloseRequested = [] {
            startTask(RdPlatformChannel::instance().terminate(),
                      QStringLiteral("Failed to terminate: "));
        };
        co_await runInstallPage(context);
        co_return;
    case LaunchDecision::Start::MainWindow: {
        // The main process holds the single-instance lock. A start that finds it held
        // elsewhere passes its link to that process and ends without showing a window;
        // otherwise this start is the main process and handles its link itself.
        if (!acquireMainInstanceLock()) {
            QPointer<WindowContext> starting(&ctx);
            const bool passed = co_await passLinkToRunningMain(ctx, args);
            if (!starting)
                co_return;
            if (passed) {
                co_await RdPlatformChannel::instance().terminate();
                co_return;
            }
        }
        MultiWindowHost::instance().registerWindow(kMainWindowId, &wm, handler);
        wm.ensureInitialized();
        wm.setPreventClose(true);
        QPointer<WindowContext> alive(&ctx);
        wm.onCloseRequested = [alive] {
            if (!alive)
                return;
            alive->windowManager().hide();
            startTask(alive->multiWindowManager().unregisterActiveWindow(kMainWindowId),
                      QStringLiteral("unregisterActiveWindow: "));
        };
        wm.setMovable(false);
        co_await runMainApp(context);
        co_return;
    }
    }
}

} // namespace kv
