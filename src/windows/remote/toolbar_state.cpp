/*
 * Keeps one tab's pinned and shown flags in step with stored options: the pin as a small JSON text
 * in the local options, the shown flag as the inverse of a session toggle. The pin is read in the
 * constructor; the shown flag waits for initShow, which needs the session's id. Without a bind
 * both flags still flip in memory and nothing is stored.
 */
#include "windows/remote/toolbar_state.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"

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
        text = localQueltOption(context, kMenubarStateKey);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to decode toolbar state ") + QString::fromUtf8(e.what()));
        return;
    }
    m_pin = decodePin(text);
}

bool ToolbarState::decodePin(const QString &text)
{
    if (text.isEmpty() || text.trimmed() == u"null")
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    QString problem;
    if (error.error != QJsonParseError::NoError) {
        problem = error.errorString();
    } else if (!document.isObject()) {
        problem = QStringLiteral("not an object");
    } else {
        const QJsonValue pin = document.object().value(u"pin");
        if (pin.isUndefined() || pin.isNull())
            return false;
        if (pin.isBool())
            return pin.toBool();
        problem = QStringLiteral("\"pin\" is not a bool");
    }
    debugPrint(QStringLiteral("Failed to decode toolbar state ") + problem);
    return false;
}

QCoro::Task<> ToolbarState::initShow(QUuid sessionId)
{
    // The second flag turns away a call that arrives while an earlier one is still waiting for its
    // answer.
    if (m_showInitialized || m_showInitializing || !m_context.hasBind())
        co_return;
    m_showInitializing = true;
    QPointer<WindowContext> alive(&m_context);
    // Both guards are taken before the wait, because the context or this state can be gone when
    // the coroutine resumes; no member may be touched until they have been checked.
    const std::weak_ptr<int> self = m_lifetime;
    std::optional<bool> collapsed;
    try {
        collapsed = co_await m_context.bind().sessionGetToggleOption(sessionId, kCollapseToolbar);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to read the toolbar's state: ") +
                   QString::fromUtf8(e.what()));
    }
    if (!alive || self.expired())
        co_return;
    // A failed read leaves collapsed empty, which counts as not collapsed, so the full bar is
    // shown.
    show = !collapsed.value_or(false);
    m_showInitialized = true;
    m_showInitializing = false;
}

void ToolbarState::switchShow(const QUuid &sessionId)
{
    const bool next = !show.value();
    if (!m_context.hasBind()) {
        show = next;
        return;
    }
    // After an automatic hide the stored toggle still says shown: it follows what is shown
    // now instead of being flipped blindly. A toggle that cannot be read leaves the toolbar
    // as it is.
    WindowContext &context = m_context;
    const std::optional<bool> collapsed =
        readForUserAction(QStringLiteral("Failed to switch the toolbar: "), [&context, sessionId] {
            return context.bind().sessionGetToggleOptionSync(sessionId, kCollapseToolbar);
        });
    if (!collapsed)
        return;
    show = next;
    // The toggle means collapsed, so it has to equal !next. After an automatic hide show is false
    // and the toggle still false: next is true, !next is false, and nothing is sent.
    if (*collapsed != !next)
        startTask(m_context.bind().sessionToggleOption(sessionId, kCollapseToolbar),
                  QStringLiteral("Failed to switch the toolbar: "));
}

QCoro::Task<> ToolbarState::switchPin()
{
    // Flipped before the write, so the bar follows at once and keeps the new pin even if storing
    // it fails.
    m_pin = !m_pin.value();
    if (!m_context.hasBind())
        co_return;
    const QJsonObject state{{QStringLiteral("pin"), m_pin.value()}};
    const QString text = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    co_await m_context.bind().setLocalQueltOption(kMenubarStateKey, text);
}

} // namespace kv
