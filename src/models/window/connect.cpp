/*
 * Starts sessions and brings windows to the front for whichever window asks. connect normalises
 * the id and lets the core resolve a relay form; in the main window it goes straight on to
 * connectMainDesktop, which picks the session kind, while another window sends the same data as a
 * map to the main window. Monitor requests also travel to the main window, as JSON text and
 * without waiting. Because a window can close during a wait, connect tests its context and its
 * view again before it uses them.
 */
#include "models/window/connect.h"

#include "generated_bridge.h"
#include "models/window/id_formatter.h"
#include "models/window/multi_window_manager.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace kv {

namespace {

bool isMainWindow(WindowContext &context)
{
    return context.currentDesktopType == DesktopType::main;
}

// Unset becomes an invalid QVariant, so the receiver can tell it from an empty text; the key is in
// the map either way.
QVariant optionalValue(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// Keeps unset apart from false in the same way.
QVariant optionalValue(const std::optional<bool> &value)
{
    return value ? QVariant(*value) : QVariant();
}

} // namespace

QCoro::Task<> connect(WindowContext &context, QWidget *requester, QString id,
                      ConnectOptions options)
{
    if (id.isEmpty())
        co_return;
    // The context and the view can both be destroyed while the coroutine is suspended. The guarded
    // pointers turn null then, and the plain reference and pointer must not be used after a wait
    // without testing them.
    QPointer<WindowContext> alive(&context);
    QPointer<QWidget> view(requester);
    if (isMainWindow(context)) {
        // The remote-ID field shows the id it connects to (the connection page registers
        // the field together with its ID controller).
        if (QLineEdit **field = context.registry().find<QLineEdit *>(QStringLiteral("remote-id")))
            if (*field)
                (*field)->setText(formatID(id));
    }
    // The blanks must go before the core is asked: the answer is compared with id below, and a
    // blank left in id could make the two differ without any relay form.
    id.remove(u' ');
    const QString relayed = co_await context.bind().mainHandleRelayId(id);
    if (!alive)
        co_return;
    // There is no separate relay flag in the answer: a text that differs from the one sent is what
    // turns forceRelay on.
    const bool forceRelay = relayed != id;
    if (isMainWindow(context)) {
        co_await connectMainDesktop(context, relayed, forceRelay, options.isFileTransfer, false,
                                    options.isTcpTunneling, options.isTerminal,
                                    options.isViewCamera, options.password,
                                    options.isSharedPassword, options.connToken);
    } else {
        // Carries the same values as the direct call above, including the fixed false for isRDP,
        // which ConnectOptions has no field for.
        const QVariantMap request{
            {QStringLiteral("id"), relayed},
            {QStringLiteral("isFileTransfer"), options.isFileTransfer},
            {QStringLiteral("isViewCamera"), options.isViewCamera},
            {QStringLiteral("isTerminal"), options.isTerminal},
            {QStringLiteral("isTcpTunneling"), options.isTcpTunneling},
            {QStringLiteral("isRDP"), false},
            {QStringLiteral("password"), optionalValue(options.password)},
            {QStringLiteral("isSharedPassword"), optionalValue(options.isSharedPassword)},
            {QStringLiteral("forceRelay"), forceRelay},
            {QStringLiteral("connToken"), optionalValue(options.connToken)}};
        co_await context.multiWindowManager().call(WindowType::Main, QStringLiteral("connect"),
                                                   request);
    }
    // A closed view has no focus left to give up, so the session request stands and only the last
    // step is skipped.
    if (!alive || !view)
        co_return;
    // Only a widget inside the view's window loses the focus; the window itself is left alone.
    if (QWidget *focused = view->focusWidget(); focused && focused != view->window())
        focused->clearFocus();
}

QCoro::Task<> connectMainDesktop(WindowContext &context, QString id, bool forceRelay,
                                 bool isFileTransfer, bool isRDP, bool isTcpTunneling,
                                 bool isTerminal, bool isViewCamera,
                                 std::optional<QString> password,
                                 std::optional<bool> isSharedPassword,
                                 std::optional<QString> connToken)
{
    KalvenorMultiWindowManager &windows = context.multiWindowManager();
    // The first flag set wins, in the order of the branches: with isFileTransfer and isTerminal
    // both true a file transfer opens. With no flag set it is a remote-control session, whose call
    // takes no connToken.
    if (isFileTransfer)
        co_await windows.newFileTransfer(id, forceRelay, password, isSharedPassword, connToken);
    else if (isViewCamera)
        co_await windows.newViewCamera(id, forceRelay, password, isSharedPassword, connToken);
    else if (isTcpTunneling || isRDP)
        co_await windows.newPortForward(id, isRDP, forceRelay, password, isSharedPassword,
                                        connToken);
    else if (isTerminal)
        co_await windows.newTerminal(id, forceRelay, password, isSharedPassword, connToken);
    else
        co_await windows.newRemoteDesktop(id, forceRelay, password, isSharedPassword);
}

QCoro::Task<> windowOnTop(WindowContext &context, std::optional<int> windowId)
{
    debugPrint(QStringLiteral("Bring window '%1' on top")
                   .arg(windowId ? QString::number(*windowId) : QStringLiteral("null")));
    if (!windowId) {
        WindowManager &wm = context.windowManager();
        // A minimised window is restored before it is shown and focused; one that is not minimised
        // skips this step.
        if (context.stateGlobal().isMinimized)
            wm.restore();
        wm.show();
        wm.focus();
        // Puts the main window back among the active ones and waits for the active-window
        // listeners to finish.
        co_await context.multiWindowManager().registerActiveWindow(kMainWindowId);
        co_return;
    }
    MultiWindowHost &host = MultiWindowHost::instance();
    // The id may name a window that no longer exists; then there is nothing to bring forward, and
    // the message below is sent all the same.
    if (WindowManager *window = host.window(*windowId)) {
        window->focus();
        window->show();
    }
    startTask(host.invokeMethod(kMainWindowId, QStringLiteral("show"),
                                QVariantMap{{QStringLiteral("id"), *windowId}}, context.windowId()),
              QStringLiteral("invokeMethod: "));
}

void openMonitorInNewTabOrWindow(WindowContext &context, int display, const QString &peerId,
                                 int displayCount, std::optional<QRectF> screenRect)
{
    // An unset launchWindowType counts as RemoteDesktop, in line with openMonitorSession, which
    // takes every number other than the camera's as remote control.
    QJsonObject request{{QStringLiteral("window_id"), context.stateGlobal().windowId},
                        {QStringLiteral("peer_id"), peerId},
                        {QStringLiteral("display"), display},
                        {QStringLiteral("display_count"), displayCount},
                        {QStringLiteral("window_type"),
                         int(context.launchWindowType.value_or(WindowType::RemoteDesktop))}};
    // Without a rectangle the key is absent, not null.
    if (screenRect)
        request.insert(QStringLiteral("screen_rect"), screenRectToJson(*screenRect));
    startTask(MultiWindowHost::instance().invokeMethod(
                  kMainWindowId, QStringLiteral("open_monitor_session"),
                  QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                  context.windowId()),
              QStringLiteral("invokeMethod: "));
}

} // namespace kv
