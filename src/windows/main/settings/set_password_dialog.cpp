/*
 * Shows the permanent-password form as an overlay dialog and stores what was typed through the
 * core. The opening coroutine first awaits the current password and reads the length limit, then
 * builds the form inside the dialog manager's builder. OK and the dialog's submit action share one
 * guarded lambda, which starts the form's own coroutine. That coroutine checks the rules, then the
 * confirmation, then awaits the write, and closes the scope only if the write did not throw; a
 * failure is shown under the password field instead.
 */
#include "windows/main/settings/set_password_dialog.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/main/settings/custom_password.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <vector>

namespace kv {

namespace {

// m_rules and m_chips run in parallel: the chip at index i shows the state of the rule at index i,
// so a rule has to be added before the chips are made.
class SetPasswordContent : public QWidget {
public:
    SetPasswordContent(WindowContext &context, const QString &current, int maxLength,
                       std::function<void()> notEmptyCallback, DialogScope scope)
        : m_context(context), m_notEmptyCallback(std::move(notEmptyCallback)),
          m_scope(std::move(scope))
    {
        // This order is also the order of the chips and of the names in the error text.
        m_rules.push_back(std::make_unique<DigitValidationRule>(context));
        m_rules.push_back(std::make_unique<UppercaseValidationRule>(context));
        m_rules.push_back(std::make_unique<LowercaseValidationRule>(context));
        m_rules.push_back(std::make_unique<MinCharactersValidationRule>(context, 8));
        setFixedWidth(500);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        DialogTextField::Fields fields;
        fields.title = translate(context, QStringLiteral("Password"));
        fields.obscureText = true;
        fields.maxLength = maxLength;
        m_password = new DialogTextField(fields, this);
        m_password->setObjectName(QStringLiteral("passwordField"));
        // The same Fields value is reused with another title and no autofocus, so the confirmation
        // is obscured and limited in length just like the password.
        fields.title = translate(context, QStringLiteral("Confirmation"));
        fields.autofocus = false;
        m_confirm = new DialogTextField(fields, this);
        m_confirm->setObjectName(QStringLiteral("confirmationField"));
        // Both fields start from the same text, so an untouched form passes the confirmation
        // check; the rules still apply to it.
        for (DialogTextField *field : {m_password, m_confirm}) {
            field->lineEdit()->setText(current);
            field->lineEdit()->setEchoMode(QLineEdit::Password);
            // The field holds a secret: nothing of it is offered to copy or drag.
            field->lineEdit()->setDragEnabled(false);
        }
        m_strength = new PasswordStrengthIndicator(context, {}, this);
        column->addWidget(m_password);
        column->addWidget(m_strength);
        column->addWidget(m_confirm);
        // The rule chips wrap onto further lines where the content is too narrow for them.
        // 4 px apart, wrapped lines 8 px apart.
        auto *chips = new WrapRow(4, 8, this);
        chips->setObjectName(QStringLiteral("ruleChips"));
        for (const auto &rule : m_rules) {
            auto *chip = new QLabel(rule->name(), chips);
            chip->setObjectName(QStringLiteral("ruleChip"));
            chips->add(chip);
            m_chips.append(chip);
        }
        column->addWidget(chips);
        QObject::connect(m_password->lineEdit(), &QLineEdit::textChanged, this, [this] {
            m_password->setErrorText(std::nullopt);
            refreshRules();
        });
        QObject::connect(m_confirm->lineEdit(), &QLineEdit::textChanged, this,
                         [this] { m_confirm->setErrorText(std::nullopt); });
        // The prefill above came before the signals were connected, so the chips and the strength
        // bar need one explicit pass.
        refreshRules();
    }

    // The names of the rules the password breaks, in rule order.
    QStringList failedRules(const QString &password) const
    {
        QStringList failed;
        for (const auto &rule : m_rules)
            if (!rule->validate(password))
                failed << rule->name();
        return failed;
    }

    // An empty password skips the rules but still has to match the confirmation, so clearing both
    // fields sends an empty string to the core.
    QCoro::Task<> submit()
    {
        // Drops a second OK while a write is awaited. The flag is set only after the checks have
        // passed, so a rejected input can be corrected and sent again at once.
        if (m_busy)
            co_return;
        m_password->setErrorText(std::nullopt);
        m_confirm->setErrorText(std::nullopt);
        // Both texts are compared trimmed, and the trimmed password is what gets stored: "abc "
        // and "abc" count as identical.
        const QString password = m_password->text().trimmed();
        const QString prompt =
            translate(m_context, QStringLiteral("Prompt")) + QStringLiteral(": ");
        if (!password.isEmpty()) {
            const QStringList failed = failedRules(password);
            if (!failed.isEmpty()) {
                m_password->setErrorText(prompt + failed.join(QStringLiteral(", ")));
                co_return;
            }
        }
        if (m_confirm->text().trimmed() != password) {
            m_confirm->setErrorText(
                prompt +
                translate(m_context, QStringLiteral("The confirmation is not identical.")));
            co_return;
        }
        // The dialog can be closed during the await, which destroys this widget. Afterwards only
        // locals are used until the guard has been tested.
        QPointer self(this);
        m_busy = true;
        QString failure;
        try {
            co_await m_context.bind().mainSetPermanentPassword(password);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        m_busy = false;
        if (!failure.isEmpty()) {
            // The dialog stays open with what was typed; the reason never holds the password.
            debugPrint(QStringLiteral("Failed to set the permanent password: ") + failure);
            m_password->setErrorText(translate(m_context, QStringLiteral("Failed")) +
                                     QStringLiteral(": ") + failure);
            co_return;
        }
        // The callback runs before the scope closes, and not for an empty password. The true
        // passed on closing sets a stored password apart from Cancel, which closes with an empty
        // QVariant.
        if (!password.isEmpty() && m_notEmptyCallback)
            m_notEmptyCallback();
        m_scope.close(QVariant(true));
    }

private:
    void refreshRules()
    {
        // Trimmed as in submit(), so the chips judge the same text that would be stored.
        const QString observed = m_password->text().trimmed();
        m_strength->setPassword(observed);
        for (qsizetype i = 0; i < m_chips.size(); ++i) {
            QLabel *chip = m_chips[i];
            // The chip's colours are its window theme's.
            chip->setProperty("kvChip",
                              m_rules[std::size_t(i)]->validate(observed) ? "pass" : "fail");
            // A style sheet rule that selects on a dynamic property is not applied again when the
            // property changes; unpolish and polish make the style look at it anew.
            chip->style()->unpolish(chip);
            chip->style()->polish(chip);
        }
    }

    WindowContext &m_context;
    std::function<void()> m_notEmptyCallback;
    DialogScope m_scope;
    std::vector<std::unique_ptr<ValidationRule>> m_rules;
    DialogTextField *m_password;
    DialogTextField *m_confirm;
    PasswordStrengthIndicator *m_strength;
    QList<QLabel *> m_chips;
    bool m_busy = false;
};

} // namespace

QCoro::Task<> setPasswordDialog(WindowContext &context, std::function<void()> notEmptyCallback)
{
    // The context comes in as a reference and may be gone when the await returns, so the guard is
    // taken before it.
    QPointer<WindowContext> alive(&context);
    const QString current = co_await context.bind().mainGetPermanentPassword();
    if (!alive)
        co_return;
    const int maxLength = int(context.bind().mainMaxEncryptLen());
    WindowContext *ctx = &context;
    DialogButtonOptions outlined;
    outlined.isOutline = true;
    // The task is started, not awaited, so this coroutine can end before the dialog does; the
    // builder therefore captures copies and no references to locals.
    startTask(context.globalFfi().dialogManager().show([ctx, current, maxLength, notEmptyCallback,
                                                        outlined](const DialogScope &scope) {
        auto *content = new SetPasswordContent(*ctx, current, maxLength, notEmptyCallback, scope);
        QPointer guard(content);
        const auto submit = [guard] {
            if (guard)
                startTask(guard->submit(), QStringLiteral("Failed to set the password: "));
        };
        auto *title = new QLabel(translate(*ctx, QStringLiteral("Set Password")));
        CustomAlertDialog::Fields fields;
        fields.title = title;
        fields.content = content;
        fields.actions = {
            dialogButton(
                *ctx, QStringLiteral("Cancel"), [scope] { scope.close(QVariant()); }, outlined),
            dialogButton(*ctx, QStringLiteral("OK"), submit)};
        fields.onSubmit = submit;
        fields.onCancel = [scope] { scope.close(QVariant()); };
        return new CustomAlertDialog(std::move(fields));
    }),
              QStringLiteral("Failed to show the password dialog: "));
}

} // namespace kv
