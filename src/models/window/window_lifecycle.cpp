/*
 * Shows and hides the cm window, closes the windows and ends the run once none shows. Other code
 * reaches these functions through a WindowControl put in the context's registry. The cm window's
 * opacity doubles as its shown state, and a startup call must come first to set cmWindowPrepared.
 * Closing goes from closeAllWindows to the window's own close handling, or straight to
 * onActiveWindowChanged, which saves waiting frames before it terminates the program.
 */
#include "models/window/window_lifecycle.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_control.h"
#include "models/window/window_frames.h"
#include "models/window/window_placement.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/event_loop.h"

#include <QSize>

#include <algorithm>
#include <exception>
#include <memory>

namespace kv {

namespace {

// Used both for the window options and for the top-right placement, so the two agree on the size.
const QSize kCmSize(300, 490);

// The window control of one window: the functions below, on its context.
class ContextWindowControl : public WindowControl {
public:
    explicit ContextWindowControl(WindowContext &context) : m_context(context) {}

    QCoro::Task<> showCmWindow() override { return kv::showCmWindow(m_context); }
    QCoro::Task<> hideCmWindow() override { return kv::hideCmWindow(m_context); }
    QCoro::Task<> closeAllWindows() override
    {
        // Passed as a QPointer because the context can be destroyed while the coroutine waits for
        // the session windows to close.
        return kv::closeAllWindows(QPointer<WindowContext>(&m_context));
    }

private:
    WindowContext &m_context;
};

} // namespace

void registerWindowControl(WindowContext &context)
{
    context.registry().put<WindowControl>(std::make_shared<ContextWindowControl>(context));
}

QCoro::Task<> showCmWindow(WindowContext &context, bool isStartup)
{
    WindowManager &wm = context.windowManager();
    if (isStartup) {
        wm.applyOptions(getHiddenTitleBarWindowOptions(false, kCmSize, false, true));
        context.bind().mainHideDock();
        wm.show();
        wm.focus();
        wm.setOpacity(1);
        topRight(wm.displayAtCursor(), kCmSize, wm);
        context.cmWindowPrepared = true;
        co_return;
    }
    // Opacity 1 means already shown, so a repeated call does nothing. A call before a startup call
    // is dropped, not kept for later.
    if (!context.cmWindowPrepared || wm.opacity() == 1)
        co_return;
    wm.setOpacity(1);
    wm.focus();
    wm.minimize();
    topRight(wm.displayAtCursor(), kCmSize, wm);
    co_await windowOnTop(context);
}

QCoro::Task<> hideCmWindow(WindowContext &context, bool isStartup)
{
    WindowManager &wm = context.windowManager();
    if (isStartup) {
        // Made transparent before the options are applied, so that the window does not flash up
        // while it is prepared.
        wm.setOpacity(0);
        wm.applyOptions(getHiddenTitleBarWindowOptions(false, kCmSize));
        context.bind().mainHideDock();
        wm.minimize();
        wm.hide();
        context.cmWindowPrepared = true;
        co_return;
    }
    if (!context.cmWindowPrepared || wm.opacity() == 0)
        co_return;
    wm.setOpacity(0);
    context.bind().mainHideDock();
    wm.minimize();
    wm.hide();
}

QCoro::Task<> onActiveWindowChanged(WindowContext &context)
{
    QList<int> shown = context.multiWindowManager().activeWindows().values();
    // Sorted only for the log: windows 3 and 0 are printed as {0, 3}.
    std::sort(shown.begin(), shown.end());
    QStringList ids;
    for (int id : shown)
        ids << QString::number(id);
    debugPrint(
        QStringLiteral("[MultiWindowHandler] active window changed: {%1}").arg(ids.join(u", ")));
    if (!shown.isEmpty())
        co_return;
    QPointer<WindowContext> alive(&context);
    // A failure here is only logged, so the shutdown below still goes on.
    try {
        co_await context.multiWindowManager().closeAllSubWindows();
    } catch (const std::exception &e) {
        debugPrint(QString::fromLocal8Bit(e.what()) + u'\n' + currentStackTrace());
    }
    if (!alive)
        co_return;
    // Frames still waiting for their timer are written before the run ends.
    writePendingWindowPositions(context);
    debugPrint(QStringLiteral("Start closing Kalvenor..."));
    WindowManager &wm = context.windowManager();
    // Lifted first, since close() would otherwise be held back.
    wm.setPreventClose(false);
    wm.close();
    // Repeats the terminate request every 30 ms. It is tied to the platform channel and captures
    // nothing, so it does not depend on this window's context, which may be gone by then.
    periodicImmediate(
        std::chrono::milliseconds(30),
        []() -> QCoro::Task<> { co_await RdPlatformChannel::instance().terminate(); },
        &RdPlatformChannel::instance());
}

// The pointer must be set on entry: it is used at once and checked only after the wait.
QCoro::Task<> closeAllWindows(QPointer<WindowContext> alive)
{
    try {
        co_await alive->multiWindowManager().closeAllSubWindows();
    } catch (const std::exception &e) {
        debugPrint(QString::fromUtf8(e.what()) + u'\n' + currentStackTrace());
    }
    if (!alive)
        co_return;
    WindowContext &context = *alive;
    // A shown main window hides on its close and leaves the shown windows, which ends the
    // run once none shows; a hidden one would never be asked again, so the run ends here.
    if (context.windowId() == kMainWindowId &&
        !context.multiWindowManager().activeWindows().contains(kMainWindowId)) {
        // This asks the session windows to close a second time, and returns without ending the run
        // if some window still shows.
        co_await onActiveWindowChanged(context);
        co_return;
    }
    WindowManager &own = context.windowManager();
    // With closing prevented, the window's own handler decides what a close does.
    if (own.isPreventClose() && own.onCloseRequested)
        own.onCloseRequested();
    else
        own.close();
}

} // namespace kv
