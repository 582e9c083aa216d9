/*
 * Keeps two toolbar flags in step with the bridge: whether the toolbar is pinned, stored as a
 * small JSON text in a local option, and whether it is shown, which follows a toggle option of the
 * session. The pin is read in the constructor; the shown flag needs a session id, so initShow
 * reads it later. Without a bind both flags still flip in memory, but nothing is stored.
 */
#include "desktop/widgets/toolbar_state.h"

#include "generated_bridge.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "window_context.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace kv {

namespace {
const QString kMenubarStateKey = QStringLiteral("remoteMenubarState");
const QString kCollapseToolbar = QStringLiteral("collapse_toolbar");
} // namespace

ToolbarState::ToolbarState(WindowContext &context) : m_context(context)
{
    if (!context.hasBind())
        return;
    QString text;
    try {
        text = context.bind().getLocalQueltOption(kMenubarStateKey);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to decode toolbar state ") + QString::fromUtf8(e.what()));
        return;
    }
    if (text.isEmpty())
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (doc.isNull() && error.error != QJsonParseError::NoError) {
        debugPrint(QStringLiteral("Failed to decode toolbar state ") + error.errorString());
        return;
    }
    if (!doc.isObject()) {
        debugPrint(QStringLiteral("Failed to decode toolbar state ") + text);
        return;
    }
    // A missing or null pin silently leaves the member's initial value; a pin of another type, as
    // in {"pin":1}, is logged and leaves it too.
    const QJsonValue pin = doc.object().value(QStringLiteral("pin"));
    if (pin.isUndefined() || pin.isNull())
        return;
    if (!pin.isBool()) {
        debugPrint(QStringLiteral("Failed to decode toolbar state ") + text);
        return;
    }
    m_pin = pin.toBool();
}

QCoro::Task<> ToolbarState::initShow(QUuid sessionId)
{
    // The second flag covers the wait below: a call made while the first read is still running
    // returns instead of reading again.
    if (m_showInitialized || m_showInitializing || !m_context.hasBind())
        co_return;
    m_showInitializing = true;
    QPointer<WindowContext> alive(&m_context);
    std::optional<bool> collapsed;
    try {
        collapsed = co_await m_context.bind().sessionGetToggleOption(sessionId, kCollapseToolbar);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to read the toolbar's state: ") +
                   QString::fromUtf8(e.what()));
    }
    if (!alive)
        co_return;
    // The option says collapsed and the property says shown, hence the inversion. A failed read
    // counts as not collapsed.
    show = !collapsed.value_or(false);
    m_showInitialized = true;
    m_showInitializing = false;
}

void ToolbarState::switchShow(const QUuid &sessionId)
{
    if (m_context.hasBind())
        startTask(m_context.bind().sessionToggleOption(sessionId, kCollapseToolbar),
                  QStringLiteral("Failed to switch the toolbar: "));
    // Flips at once, without waiting for the request started above.
    show = !show.value();
}

QCoro::Task<> ToolbarState::switchPin()
{
    m_pin = !m_pin.value();
    if (!m_context.hasBind())
        co_return;
    const QJsonObject state{{QStringLiteral("pin"), m_pin.value()}};
    const QString text = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    co_await m_context.bind().setLocalQueltOption(kMenubarStateKey, text);
}

} // namespace kv
