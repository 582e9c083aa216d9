/*
 * Edits the stored IP whitelist in a dialog with one entry per line. changeWhiteList reads the
 * option, turns its commas into lines and builds the dialog around a WhitelistState. Both submit()
 * and clear() end in store(), which starts a coroutine that writes the option. On success that
 * coroutine calls onChanged and closes the dialog; on failure it leaves the dialog open with a
 * message.
 */
#include "windows/main/settings/whitelist_dialog.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/settings/ip_whitelist.h"
#include "models/window/failure_text.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

// The value stored for a whitelist without entries. Both clear() and a blank submit() take it from
// here, so the two ways of emptying the list store the same thing.
QString emptyWhitelist(WindowContext &context)
{
    return isCustomClient(context) ? QStringLiteral(",") : QString();
}

// Holds the dialog's field, its error text and the progress of storing. build() has to run before
// the other methods, because it creates the widgets they use.
class WhitelistState : public DialogState {
public:
    WhitelistState(WindowContext &context, const DialogScope &scope,
                   std::function<void()> onChanged, QObject *parent)
        : DialogState(context, scope, parent), m_onChanged(std::move(onChanged))
    {}

    QWidget *build(const QString &initial, bool fixed)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("whitelist_sep"))));
        m_field = new QPlainTextEdit(content);
        m_field->setObjectName(QStringLiteral("whitelistField"));
        m_field->setPlainText(initial);
        m_field->setEnabled(!fixed);
        m_field->setMinimumHeight(120);
        column->addWidget(m_field);
        m_error = fieldErrorLabel(content);
        column->addWidget(m_error);
        auto *progress = linearProgress(content);
        column->addWidget(progress);
        setProgressView(progress);
        // A fixed whitelist has a disabled field, which cannot take the focus. Otherwise the focus
        // is set from the event loop, once the code that builds the dialog has finished.
        if (!fixed)
            QTimer::singleShot(0, m_field, [field = QPointer<QPlainTextEdit>(m_field)] {
                if (field)
                    field->setFocus(Qt::OtherFocusReason);
            });
        rebuild();
        return content;
    }

    void submit()
    {
        // A second click while a value is being stored is ignored.
        if (inProgress())
            return;
        m_message.clear();
        const WhitelistParse parsed = parseWhitelist(m_field->toPlainText());
        if (!parsed.ok()) {
            // The message names the entry that could not be parsed, and nothing is stored: one bad
            // entry holds back the whole list.
            m_message =
                translate(m_context, QStringLiteral("Invalid IP")) + u' ' + *parsed.invalidEntry;
            rebuild();
            return;
        }
        QString value = parsed.value;
        // Text without entries counts as clearing the list.
        if (value.trimmed().isEmpty())
            value = emptyWhitelist(m_context);
        store(value);
    }

    void clear()
    {
        if (!inProgress())
            store(emptyWhitelist(m_context));
    }

private:
    void store(const QString &value)
    {
        // Marked as in progress before the coroutine starts, so submit() and clear() turn further
        // clicks away until it ends.
        beginSubmit();
        startTask(storeValue(QPointer<WhitelistState>(this), value),
                  QStringLiteral("Failed to store the whitelist: "));
    }

    // Static and working through a guarded pointer, because the dialog can be destroyed while the
    // core call is pending. What is needed afterwards is copied out of the state before the first
    // suspension.
    static QCoro::Task<> storeValue(QPointer<WhitelistState> self, QString value)
    {
        WindowContext &context = self->m_context;
        const std::function<void()> onChanged = self->m_onChanged;
        const QString key = QStringLiteral("whitelist");
        try {
            co_await context.bind().mainSetOption(key, value);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to store the whitelist: ") +
                       QString::fromUtf8(e.what()));
            // The dialog stays open with what was typed, and says why.
            if (self) {
                self->m_message =
                    failureText(context, QStringLiteral("Failed to store the whitelist"), e);
                self->endSubmit();
                self->rebuild();
            }
            co_return;
        }
        if (!self)
            co_return;
        // The scope is copied first: onChanged is the caller's code and may destroy this state, so
        // nothing after it goes through self.
        const DialogScope scope = self->m_scope;
        if (onChanged)
            onChanged();
        scope.close(QVariant());
    }

    // Hides the label when there is no message, so that it takes no room under the field.
    void refresh() override
    {
        // The message is made of translated parts already.
        m_error->setText(m_message);
        m_error->setVisible(!m_message.isEmpty());
    }

    std::function<void()> m_onChanged;
    QPlainTextEdit *m_field = nullptr;
    QLabel *m_error = nullptr;
    QString m_message;
};

} // namespace

QCoro::Task<> changeWhiteList(WindowContext &context, std::function<void()> onChanged)
{
    // The window can go away while the option is being read; the context reference may be used
    // again only after this guard has been checked.
    QPointer<WindowContext> alive(&context);
    const QString key = QStringLiteral("whitelist");
    const QString stored = co_await context.bind().mainGetOption(key);
    if (!alive)
        co_return;
    const QString initial =
        stored == defaultOptionWhitelist(context) ? QString() : stored.split(u',').join(u'\n');
    // A fixed option can be looked at but not changed: the field is disabled and Cancel is the
    // only button.
    const bool fixed = isOptionFixed(context, key);
    openDialog(context.globalFfi().dialogManager(),
               [&context, initial, fixed, onChanged](const DialogScope &scope) -> QWidget * {
                   auto *state = new WhitelistState(context, scope, onChanged, nullptr);
                   QWidget *content = state->build(initial, fixed);
                   QPointer<WhitelistState> guard(state);
                   const std::function<void()> close = [scope] { scope.close(QVariant()); };
                   CustomAlertDialog::Fields fields;
                   fields.title = dialogTitle(context, QStringLiteral("IP Whitelisting"));
                   fields.content = content;
                   fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true)};
                   if (!fixed) {
                       fields.actions.append(namedButton(
                           context, QStringLiteral("Clear"),
                           [guard] {
                               if (guard)
                                   guard->clear();
                           },
                           true));
                       fields.actions.append(namedButton(
                           context, QStringLiteral("OK"),
                           [guard] {
                               if (guard)
                                   guard->submit();
                           },
                           false));
                   }
                   // Only cancelling is bound here; Enter starts a new line in the multi-line
                   // field.
                   fields.onCancel = close;
                   return dialogFrame(std::move(fields), QStringLiteral("whitelistDialog"), state);
               });
}

} // namespace kv
