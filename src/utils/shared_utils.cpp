#include "utils/shared_utils.h"

#include "common/option_helpers.h"
#include "common/widgets/toast.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "window_context.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineEdit>
#include <QPointer>

namespace kv {

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text)
{
    const bool hadRange = field->hasSelectedText();
    field->setText(text);
    field->deselect();
    if (hadRange)
        field->setSelection(0, int(text.size()));
}

bool isPointInRect(QPointF point, QRectF rect)
{
    return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() &&
           point.y() <= rect.bottom();
}

bool isInputSourceQuelt(WindowContext &context)
{
    return context.stateGlobal().getInputSource() == u"Input source 2";
}

QCoro::Task<> sessionRefreshVideo(WindowContext &context, QUuid sessionId, int currentDisplay,
                                  int displayCount)
{
    QPointer<WindowContext> alive(&context);
    if (currentDisplay != -1) {
        co_await context.bind().sessionRefresh(sessionId, uint64_t(currentDisplay));
        co_return;
    }
    for (int display = 0; display < displayCount; ++display) {
        if (!alive)
            co_return;
        co_await alive->bind().sessionRefresh(sessionId, uint64_t(display));
    }
}

void onCopyFingerprint(WindowContext &context, const QString &fingerprint)
{
    if (fingerprint.isEmpty()) {
        showToast(context, translate(context, QStringLiteral("no fingerprints")));
        return;
    }
    QGuiApplication::clipboard()->setText(fingerprint);
    showToast(context, fingerprint + u'\n' + translate(context, QStringLiteral("Copied")));
}

QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    const bool allowed = co_await context.bind().mainCheckSuperUserPermission();
    if (alive && alive->hasWindowManager())
        alive->windowManager().show();
    co_return allowed;
}

QCoro::Task<> startService(WindowContext &context, bool start)
{
    QPointer<WindowContext> alive(&context);
    if (context.bind().mainIsInstalled()) {
        const bool allowed = co_await callMainCheckSuperUserPermission(context);
        if (!allowed || !alive)
            co_return;
    }
    // Started, not awaited: the switch follows the service status the core reports.
    startTask(mainSetBoolOption(*alive, QStringLiteral("stop-service"), !start),
              QStringLiteral("Failed to set stop-service: "));
}

namespace {

struct AppNameCache {
    QString name;
};

} // namespace

QString appName(WindowContext &context)
{
    AppNameCache *cache = context.registry().find<AppNameCache>();
    if (!cache)
        cache = &context.registry().put(std::make_shared<AppNameCache>());
    if (cache->name.isEmpty())
        cache->name = context.bind().mainGetAppNameSync();
    return cache->name;
}

QStringList getPrinterNames(WindowContext &context)
{
    const QString reply = context.bind().mainGetPrinterNames();
    if (reply.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8(), &error);
    QString failure;
    if (error.error != QJsonParseError::NoError)
        failure = error.errorString();
    else if (!document.isArray())
        failure = QStringLiteral("not a list");
    QStringList names;
    if (failure.isEmpty()) {
        for (const QJsonValue &value : document.array()) {
            if (!value.isString()) {
                failure = QStringLiteral("not a list of texts");
                break;
            }
            names << value.toString();
        }
    }
    if (!failure.isEmpty()) {
        debugPrint(QStringLiteral("failed to parse printer names, err: ") + failure);
        return {};
    }
    names.removeAll(appName(context) + QStringLiteral(" Printer"));
    return names;
}

} // namespace kv
