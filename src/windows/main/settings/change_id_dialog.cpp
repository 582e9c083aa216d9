/*
 * Lets the user pick a new ID, checks it against a list of rules and hands it to the core. Each
 * edit stores the trimmed text, drops the old message and refreshes the counter and the rule
 * chips. On OK the rules run again; failures are joined into one message, while an ID that passes
 * goes to a coroutine that starts the change and polls its status. An empty status closes the
 * dialog, and other text comes back as the field's error. The dialog may go away during a wait, so
 * the coroutine holds it weakly.
 */
#include "windows/main/settings/change_id_dialog.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog_helpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <exception>

namespace kv {

namespace id_rules {

RegexValidationRule::RegexValidationRule(WindowContext &context, QString name, QString pattern)
    : m_context(context), m_name(std::move(name)), m_pattern(std::move(pattern))
{}

QString RegexValidationRule::name() const
{
    return translate(m_context, m_name);
}

bool RegexValidationRule::validate(const QString &value) const
{
    const QRegularExpression expression(m_pattern);
    // The empty check matters for a pattern such as ^[A-Za-z0-9_-]*$, which also matches an empty
    // string: without it that chip would show a pass before anything is typed.
    return !value.isEmpty() && expression.match(value).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(WindowContext &context, int min, int max)
    : m_context(context), m_min(min), m_max(max)
{}

QString LengthRangeValidationRule::name() const
{
    // The placeholders are part of the translation key, so the numbers go in after the lookup.
    // With 6 and 16 the untranslated text becomes "length 6 to 16".
    return translate(m_context, QStringLiteral("length %min% to %max%"))
        .replace(QStringLiteral("%min%"), QString::number(m_min))
        .replace(QStringLiteral("%max%"), QString::number(m_max));
}

bool LengthRangeValidationRule::validate(const QString &value) const
{
    return value.size() >= m_min && value.size() <= m_max;
}

std::vector<std::unique_ptr<ValidationRule>> changeIdRules(WindowContext &context)
{
    std::vector<std::unique_ptr<ValidationRule>> rules;
    rules.push_back(std::make_unique<RegexValidationRule>(
        context, QStringLiteral("starts with a letter"), QStringLiteral("^[a-zA-Z]")));
    rules.push_back(std::make_unique<LengthRangeValidationRule>(context, 6, kMaxIdLength));
    rules.push_back(std::make_unique<RegexValidationRule>(
        context, QStringLiteral("allowed characters"), QStringLiteral("^[A-Za-z0-9_-]*$")));
    return rules;
}

} // namespace id_rules

namespace {

class ChangeIdState : public DialogState {
public:
    ChangeIdState(WindowContext &context, const DialogScope &scope, QObject *parent)
        : DialogState(context, scope, parent), m_rules(id_rules::changeIdRules(context))
    {}

    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("id_change_tip"))));
        auto *suffix = new QLabel;
        suffix->setObjectName(QStringLiteral("idLength"));
        setTextRole(suffix, TextRole::bodySmall);
        setTextTone(suffix, TextTone::hint);
        DialogTextField::Fields fields;
        fields.title = translate(m_context, QStringLiteral("Your new ID"));
        fields.maxLength = kMaxIdLength;
        m_field = new DialogTextField(std::move(fields));
        m_field->setObjectName(QStringLiteral("idField"));
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(m_field, 1);
        fieldRow->addWidget(suffix, 0, Qt::AlignTop | Qt::AlignRight);
        m_suffix = suffix;
        column->addLayout(fieldRow);
        auto *chips = new WrapRow;
        // Chips are added in rule order, since refresh() expects the chip of rule i at index i; a
        // rule without a chip would send that lookup out of range.
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            auto *chip = new QLabel(m_rules[i]->name());
            chip->setObjectName(QStringLiteral("rule%1").arg(i));
            chips->add(chip);
            m_chips.append(chip);
        }
        column->addWidget(chips);
        auto *progress = linearProgress(content);
        column->addWidget(progress);
        setProgressView(progress);
        connect(m_field->lineEdit(), &QLineEdit::textChanged, this, [this](const QString &text) {
            // submit() trims in the same way, so spaces around the ID count neither for the chips
            // nor for the ID that is sent.
            m_trimmed = text.trimmed();
            m_message.clear();
            rebuild();
        });
        rebuild();
        return content;
    }

    void submit()
    {
        // A change in progress answers first.
        if (inProgress())
            return;
        debugPrint(QStringLiteral("onSubmit"));
        m_newId = m_field->text().trimmed();
        // Gathers every failing rule instead of stopping at the first. For "1ab" the untranslated
        // message is "Prompt:  starts with a letter, length 6 to 16"; the allowed-characters rule
        // passes.
        QStringList failing;
        for (const auto &rule : m_rules) {
            if (!rule->validate(m_newId))
                failing.append(rule->name());
        }
        if (!failing.isEmpty()) {
            m_message = translate(m_context, QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                        failing.join(QStringLiteral(", "));
            rebuild();
            return;
        }
        m_message.clear();
        // Marks the submit as running before the task starts, so that the check at the top turns
        // away a second OK until endSubmit().
        beginSubmit();
        startTask(changeId(QPointer<ChangeIdState>(this), m_newId),
                  QStringLiteral("Failed to change the ID: "));
    }

private:
    // Starts the change and reads the core's status every 100 ms while it answers " ".
    static QCoro::Task<> changeId(QPointer<ChangeIdState> self, QString newId)
    {
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        QString status;
        try {
            // Started, not awaited: its outcome comes through the status.
            startTask(context.bind().mainChangeId(newId),
                      QStringLiteral("Failed to change the ID: "));
            status = co_await context.bind().mainGetAsyncStatus();
            // A single space means the change is still running. Successive reads of " ", " " and
            // "" give two waits, then leave the loop with an empty status.
            while (status == QStringLiteral(" ")) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.setInterval(std::chrono::milliseconds(100));
                timer.start();
                co_await timer;
                // Either may have been destroyed during the wait. The check comes before the next
                // use of context, a plain reference that cannot tell.
                if (!self || !alive)
                    co_return;
                status = co_await context.bind().mainGetAsyncStatus();
            }
        } catch (const std::exception &e) {
            // The exception's text takes the place of the status, so it ends up under the field
            // like an error the core reports.
            status = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        if (status.isEmpty()) {
            self->close();
            co_return;
        }
        self->m_message = translate(context, QStringLiteral("Prompt")) + QStringLiteral(": ") +
                          translate(context, status);
        self->endSubmit();
    }

    void refresh() override
    {
        // For "  ab-1 " the trimmed length is 4: this shows "4/16", and of the chips just the
        // length one fails.
        m_suffix->setText(QStringLiteral("%1/%2").arg(m_trimmed.size()).arg(kMaxIdLength));
        // The message is made of translated parts already.
        m_field->setErrorText(m_message.isEmpty() ? std::nullopt
                                                  : std::optional<QString>(m_message));
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            const bool passed = m_rules[i]->validate(m_trimmed);
            QLabel *chip = m_chips[qsizetype(i)];
            // The chip's colours are its window theme's.
            chip->setProperty("kvChip", passed ? "pass" : "fail");
            // Qt does not re-evaluate a style sheet's property selectors when a dynamic property
            // changes. Without unpolish and polish the chip would keep its former look.
            chip->style()->unpolish(chip);
            chip->style()->polish(chip);
            chip->updateGeometry();
        }
    }

    std::vector<std::unique_ptr<id_rules::ValidationRule>> m_rules;
    DialogTextField *m_field = nullptr;
    QLabel *m_suffix = nullptr;
    QList<QLabel *> m_chips;
    QString m_newId;
    QString m_message;
    QString m_trimmed;
};

} // namespace

void changeIdDialog(WindowContext &context)
{
    openDialog(context.globalFfi().dialogManager(),
               [&context](const DialogScope &scope) -> QWidget * {
                   auto *state = new ChangeIdState(context, scope, nullptr);
                   QWidget *content = state->build();
                   const std::function<void()> close = [scope] { scope.close(QVariant()); };
                   QPointer<ChangeIdState> guard(state);
                   const std::function<void()> submit = [guard] {
                       if (guard)
                           guard->submit();
                   };
                   CustomAlertDialog::Fields fields;
                   fields.title = dialogTitle(context, QStringLiteral("Change ID"));
                   fields.content = content;
                   fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                                     namedButton(context, QStringLiteral("OK"), submit, false)};
                   fields.onSubmit = submit;
                   fields.onCancel = close;
                   return dialogFrame(std::move(fields), QStringLiteral("changeIdDialog"), state);
               });
}

} // namespace kv
