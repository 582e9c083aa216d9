/*
 * Answers the calls that other windows make to the main window. installMainWindowMethodHandler
 * registers a lambda with the multi-window manager; it passes each call to mainWindowMethod, which
 * logs the call and picks a branch by the method's name. Arguments arrive as a map for show, hide
 * and connect, and as text for the tab move, the monitor session and the window coordinates.
 * Queries reply with text, the other calls with an invalid QVariant. Some malformed arguments fail
 * the call through refuseArgument, while others end it without an exception.
 */
#include "windows/main/main_window_methods.h"

#include "models/window/connect.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/screens.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/redact.h"
#include "utils/start_task.h"
#include "windows/shared/refresh_wrapper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <stdexcept>

namespace kv {

namespace {

// Only arrays and objects keep their content: toObject gives an empty object for any other value,
// so a plain number would come out as "{}".
QString jsonText(const QJsonValue &value)
{
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

// A map's "id", or none when the argument has no integer "id".
std::optional<int> windowIdOf(const QVariant &argument)
{
    // An argument that is no map becomes an empty map here, so the lookup fails and the result is
    // none. toInt converts, so the text "7" also counts as 7.
    const QVariant id = argument.toMap().value(QStringLiteral("id"));
    bool ok = false;
    const int value = id.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// A missing key or a null gives nullopt, while an empty text stays a present value, so the callee
// can tell "not given" from "given but empty".
std::optional<QString> optionalText(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

// Keeps an explicit false apart from a missing value, which a plain toBool would merge.
std::optional<bool> optionalBool(const QVariant &value)
{
    return value.isNull() ? std::nullopt : std::optional<bool>(value.toBool());
}

// Logs the fault of a malformed argument and fails the call with it.
[[noreturn]] void refuseArgument(const QString &fault)
{
    debugPrint(fault);
    throw std::invalid_argument(fault.toStdString());
}

// Takes four comma-separated fields: "7,a,b,c" gives window id 7, passes a and b on as texts and
// looks up c as the window type. value() yields an empty text for a missing field, so a short
// argument is handled without an out-of-range access. A comma inside a field would shift those
// after it.
QCoro::Task<> moveTabToNewWindow(WindowContext &context, QString argument)
{
    const QStringList parts = argument.split(u',');
    bool ok = false;
    const int windowId = parts.value(0).toInt(&ok, 10);
    if (!ok)
        debugPrint(QStringLiteral("Failed to parse window id '%1': not an integer").arg(argument));
    const std::optional<WindowType> type = windowTypeFromName(parts.value(3));
    if (!type)
        debugPrint(QStringLiteral("Failed to parse window type '%1': no window type named '%2'")
                       .arg(argument, parts.value(3)));
    // Checked only after both parses, so that an argument with two faults logs both. The call then
    // ends normally, without an exception.
    if (!ok || !type)
        co_return;
    co_await context.multiWindowManager().moveTabToNewWindow(windowId, parts.value(1),
                                                             parts.value(2), *type);
}

// Checks the required fields before using them, and throws at the first one that is missing or has
// the wrong type.
QCoro::Task<> openMonitorSession(WindowContext &context, QString argument)
{
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toUtf8());
    if (!doc.isObject())
        refuseArgument(QStringLiteral("open_monitor_session: the argument is not a JSON object"));
    const QJsonObject request = doc.object();
    for (const char *key : {"window_id", "display", "display_count", "window_type"}) {
        // JSON has a single number type, hence isDouble. Without this check toInt would turn a
        // missing key or a text into 0, which would pass for a real value.
        if (!request.value(QLatin1String(key)).isDouble())
            refuseArgument(QStringLiteral("open_monitor_session: \"%1\" is not an integer")
                               .arg(QLatin1String(key)));
    }
    if (!request.value(QStringLiteral("peer_id")).isString())
        refuseArgument(QStringLiteral("open_monitor_session: \"peer_id\" is not a text"));
    co_await context.multiWindowManager().openMonitorSession(
        request.value(QStringLiteral("window_id")).toInt(),
        request.value(QStringLiteral("peer_id")).toString(),
        request.value(QStringLiteral("display")).toInt(),
        request.value(QStringLiteral("display_count")).toInt(), parseParamScreenRect(request),
        request.value(QStringLiteral("window_type")).toInt());
}

// The argument as the log shows it: maps and JSON texts without their secrets.
QString argumentText(const QVariant &argument)
{
    if (argument.isNull())
        return QStringLiteral("null");
    if (argument.typeId() == QMetaType::QVariantMap)
        return jsonText(redactJson(QJsonObject::fromVariantMap(argument.toMap())));
    // Text is parsed only to find out whether it is a JSON object; a comma-separated argument such
    // as "7,a,b,c" is not one and comes back unchanged.
    const QString text = argument.toString();
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? jsonText(redactJson(doc.object())) : text;
}

} // namespace

// The method and argument are taken by value because the coroutine can suspend, and references to
// the caller's copies could dangle by then. The context is a reference and must outlive the call.
QCoro::Task<QVariant> mainWindowMethod(WindowContext &context, int fromWindowId, QString method,
                                       QVariant argument)
{
    debugPrint(QStringLiteral("[Main] call %1 with args %2 from window %3")
                   .arg(method, argumentText(argument))
                   .arg(fromWindowId));
    KalvenorMultiWindowManager &windows = context.multiWindowManager();
    if (method == u"main_window_on_top") {
        // Handed to startTask instead of being awaited, so the reply does not wait for the window
        // to come up.
        startTask(windowOnTop(context), QStringLiteral("windowOnTop: "));
    } else if (method == u"get_window_info") {
        QWidget *window = context.rootWidget();
        const std::optional<ScreenInfo> screen = screenOf(window);
        // Without a screen the reply is an empty text, not a JSON object, so the caller must check
        // before parsing.
        co_return screen ? jsonText(screenToMap(*screen)) : QString();
    } else if (method == u"get_screen_list") {
        QJsonArray list;
        for (const ScreenInfo &screen : screenList())
            list.append(screenToMap(screen));
        co_return jsonText(list);
    } else if (method == u"rebuild") {
        reloadCurrentWindow(context);
    } else if (method == u"show" || method == u"hide") {
        const std::optional<int> id = windowIdOf(argument);
        if (!id)
            refuseArgument(QStringLiteral("[Main] %1 without a window id").arg(method));
        if (method == u"show")
            co_await windows.registerActiveWindow(*id);
        else
            co_await windows.unregisterActiveWindow(*id);
    } else if (method == u"connect") {
        const QVariantMap request = argument.toMap();
        // canConvert looks at the type and not at the value, so null needs its own test. An
        // argument that is no map also ends up here, since its "id" is missing.
        if (!request.value(QStringLiteral("id")).canConvert<QString>() ||
            request.value(QStringLiteral("id")).isNull()) {
            refuseArgument(QStringLiteral("[Main] connect without a peer id"));
        }
        // Missing flags read as false, while the password, isSharedPassword and connToken go
        // through the optional helpers so that their absence reaches connectMainDesktop.
        co_await connectMainDesktop(context, request.value(QStringLiteral("id")).toString(),
                                    request.value(QStringLiteral("forceRelay")).toBool(),
                                    request.value(QStringLiteral("isFileTransfer")).toBool(),
                                    request.value(QStringLiteral("isRDP")).toBool(),
                                    request.value(QStringLiteral("isTcpTunneling")).toBool(),
                                    request.value(QStringLiteral("isTerminal")).toBool(),
                                    request.value(QStringLiteral("isViewCamera")).toBool(),
                                    optionalText(request.value(QStringLiteral("password"))),
                                    optionalBool(request.value(QStringLiteral("isSharedPassword"))),
                                    optionalText(request.value(QStringLiteral("connToken"))));
    } else if (method == u"move_tab_to_new_window") {
        co_await moveTabToNewWindow(context, argument.toString());
    } else if (method == u"open_monitor_session") {
        co_await openMonitorSession(context, argument.toString());
    } else if (method == u"remote_window_coords") {
        bool ok = false;
        const int windowId = argument.toString().toInt(&ok, 10);
        // Text that is no decimal integer gets an invalid QVariant as the reply, unlike show and
        // hide, which throw without an id.
        if (!ok)
            co_return QVariant();
        const QStringList coords = co_await windows.getOtherRemoteWindowCoords(windowId);
        co_return jsonText(QJsonArray::fromStringList(coords));
    }
    // Reached by the branches that have no result, and by unknown method names, which are
    // therefore logged but not refused.
    co_return QVariant();
}

void installMainWindowMethodHandler(WindowContext &context)
{
    WindowContext *ctx = &context;
    context.multiWindowManager().installMethodHandler(
        [ctx](int from, QString method, QVariant argument) {
            // The lambda returns the task and is no coroutine itself, so a suspended call never
            // reads the lambda's capture; the arguments are moved into the task's own parameters.
            return mainWindowMethod(*ctx, from, std::move(method), std::move(argument));
        });
}

} // namespace kv
