/*
 * Helpers that stand between the widgets or the core and the rest of the shell. The core's replies
 * are checked before use: a bad printer list becomes an empty one, and a missing application name
 * gets a fallback. The name is cached in the window's registry, and the printer list uses it to
 * leave out the product's own printer.
 */
#include "utils/shared_utils.h"

#include "generated_bridge.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/window_scope.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineEdit>
#include <QPointer>

namespace kv {

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text)
{
    // Read first, because setText drops the selection.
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

QCoro::Task<> sessionRefreshVideo(WindowScope &context, QUuid sessionId, int currentDisplay,
                                  int displayCount)
{
    // The window can close while a refresh is awaited; the guarded pointer turns null then, and
    // the loop stops before it touches the context again.
    QPointer<WindowScope> alive(&context);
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

namespace {

// A type of its own, since the registry finds objects by type.
struct AppNameCache {
    QString name;
};

} // namespace

QString appName(WindowScope &context)
{
    AppNameCache *cache = context.registry().find<AppNameCache>();
    if (!cache)
        cache = &context.registry().put(std::make_shared<AppNameCache>());
    if (cache->name.isEmpty())
        // Until the core can tell, the product's own name.
        cache->name = readOr(context, QStringLiteral("mainGetAppNameSync"), QString(),
                             [](KalvenorImpl &bind) { return bind.mainGetAppNameSync(); });
    // The fallback is not stored, so the next call asks the core again.
    if (cache->name.isEmpty())
        return QStringLiteral("Kalvenor");
    return cache->name;
}

QStringList getPrinterNames(WindowScope &context)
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
        // Names gathered before a bad element are dropped too: ["A", 1] gives an empty list, not
        // "A".
        return {};
    }
    // Only an exact match goes, such as "Kalvenor Printer" under the fallback name.
    names.removeAll(appName(context) + QStringLiteral(" Printer"));
    return names;
}

} // namespace kv
