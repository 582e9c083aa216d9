/*
 * Switches two-factor authentication and the notification bot on or off. change2fa and changeBot
 * first ask the core whether the feature is set up: if so, they clear its option at once,
 * otherwise they open a dialog. There a state object builds the fields, takes the OK button and
 * starts a coroutine that sends the code or token to the core. An accepted answer is told to the
 * caller and closes the dialog; a refusal or a failed call is shown in it, and the user can try
 * again.
 */
#include "windows/main/settings/two_factor_dialogs.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/failure_text.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"
#include "windows/main/settings/qr_code_view.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>

namespace kv {

// Takes the text after "secret=" up to the next & or the end, as it stands in the URL:
// "secret=ABC&digits=6" gives "ABC". An empty value counts as no match, since the pattern needs at
// least one character.
std::optional<QString> secretOfProvisioningUrl(const QString &url)
{
    static const QRegularExpression secret(QStringLiteral("secret=([^&]+)"));
    const QRegularExpressionMatch match = secret.match(url);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

namespace {

// The core accepted a code or token: the caller is told while its window lives, and the
// dialog closes when it is still open (scope).
void accepted(const std::optional<DialogScope> &scope, const QPointer<WindowContext> &alive,
              const std::function<void()> &onChanged)
{
    // An empty std::function must not be called, hence the second test. The caller hears of the
    // change before the dialog closes.
    if (alive && onChanged)
        onChanged();
    if (scope)
        scope->close(QVariant());
}

// The state of a dialog whose accepted answer is told to the caller.
class AnsweredDialogState : public DialogState {
public:
    AnsweredDialogState(WindowContext &context, const DialogScope &scope,
                        std::function<void()> onChanged, QObject *parent)
        : DialogState(context, scope, parent), m_onChanged(std::move(onChanged))
    {}

protected:
    // The coroutines copy this before their first wait, because the state may be gone by the time
    // the answer comes.
    std::function<void()> m_onChanged;
};

// --- Two-factor authentication ---

class TwoFactorState : public AnsweredDialogState {
public:
    using AnsweredDialogState::AnsweredDialogState;

    // Has to run before attachOk, which connects to the code field made here.
    QWidget *build(const QString &url)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("enable-2fa-desc")),
                                      TextRole::bodySmall, true));
        column->addWidget(new QrCodeView(url), 0, Qt::AlignHCenter);
        // A URL without a secret leaves the label blank; the QR code is built from the whole URL
        // all the same.
        auto *secret = new QLabel(secretOfProvisioningUrl(url).value_or(QString()));
        secret->setObjectName(QStringLiteral("secret"));
        secret->setTextFormat(Qt::PlainText);
        secret->setWordWrap(true);
        secret->setTextInteractionFlags(Qt::TextSelectableByMouse);
        secret->setAlignment(Qt::AlignHCenter);
        setTextRole(secret, TextRole::bodySmall);
        column->addWidget(secret);
        QPointer<TwoFactorState> self(this);
        // The first callback clears the error, the second starts the check. Both test self, so a
        // call after the state is gone does nothing.
        m_code = new Dialog2FaField(
            m_context,
            [self] {
                if (self)
                    self->setError(std::nullopt);
            },
            [self] {
                if (self)
                    self->verify();
            },
            translate(m_context, QStringLiteral("Verification code")));
        m_code->setObjectName(QStringLiteral("codeField"));
        column->addWidget(m_code);
        return content;
    }

    void attachOk(QPushButton *ok)
    {
        m_ok = ok;
        connect(m_code->field()->lineEdit(), &QLineEdit::textChanged, ok, [this] { refresh(); });
        refresh();
    }

    // Checks the code; a verification still waiting for its answer takes a second one (OK
    // after the sixth digit) as the same.
    void verify()
    {
        // The order matters: an incomplete code returns before beginSubmit, so it does not mark a
        // submission as running.
        if (!m_code->isReady() || !beginSubmit())
            return;
        startTask(verifyCode(QPointer<TwoFactorState>(this), m_code->text().trimmed()),
                  QStringLiteral("Failed to verify the 2FA code: "));
    }

private:
    // Static, with the state passed as a QPointer, because the dialog can be destroyed while the
    // coroutine waits. self must be alive on entry, as its members are read before the first wait.
    static QCoro::Task<> verifyCode(QPointer<TwoFactorState> self, QString code)
    {
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        // An accepted code switched two-factor authentication on in the core, also when the
        // dialog was closed meanwhile: the caller is told in both cases.
        const std::function<void()> onChanged = self->m_onChanged;
        bool valid = false;
        // A core that cannot check the code says so: the code is not called wrong.
        std::optional<QString> failure;
        // The exception is caught here and not left to startTask, so that the lines below still
        // end the submission and show the reason.
        try {
            valid = co_await context.bind().mainVerify2Fa(code);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to verify the 2FA code: ") +
                       QString::fromUtf8(e.what()));
            if (alive)
                failure = failureText(context, QStringLiteral("Failed to verify the 2FA code"), e);
        }
        // Comes before the test of self, so the caller is reached even after the dialog closed;
        // accepted then gets no scope and closes nothing.
        if (valid) {
            accepted(self ? std::optional(self->m_scope) : std::nullopt, alive, onChanged);
            co_return;
        }
        if (!self)
            co_return;
        // Reached for a refused code and for a failed call, which get different texts. The
        // submission is ended so that refresh can enable OK for another try.
        self->endSubmit();
        if (failure)
            self->setError(*failure);
        else
            self->setError(translate(context, QStringLiteral("wrong-2fa-code")));
    }

    void setError(const std::optional<QString> &error)
    {
        m_code->field()->setCallerErrorText(error);
        rebuild();
    }

    // m_ok is null until attachOk has run, so an earlier refresh does nothing.
    void refresh() override
    {
        if (m_ok)
            m_ok->setEnabled(m_code->isReady() && !inProgress());
    }

    Dialog2FaField *m_code = nullptr;
    QPushButton *m_ok = nullptr;
};

// --- Notification bot ---

class BotState : public AnsweredDialogState {
public:
    using AnsweredDialogState::AnsweredDialogState;

    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(wrappedText(translate(m_context, QStringLiteral("enable-bot-desc")),
                                      TextRole::bodySmall, true));
        m_token = new QLineEdit(content);
        m_token->setObjectName(QStringLiteral("tokenField"));
        m_token->setPlaceholderText(translate(m_context, QStringLiteral("Token")));
        column->addWidget(m_token);
        // Focus is asked for from the event loop, once the builder has returned and the field can
        // sit in its dialog. If the field is deleted first, the timer does nothing.
        QTimer::singleShot(0, m_token, [token = QPointer<QLineEdit>(m_token)] {
            if (token)
                token->setFocus(Qt::OtherFocusReason);
        });
        m_message = fieldErrorLabel(content);
        m_message->setObjectName(QStringLiteral("message"));
        m_message->hide();
        column->addWidget(m_message);
        return content;
    }

    void attachButtons(QPushButton *ok, QWidget *spinner)
    {
        m_ok = ok;
        setProgressView(spinner);
    }

    void submit()
    {
        // Blanks around a pasted token are dropped, and a field of blanks alone sends nothing.
        const QString token = m_token->text().trimmed();
        if (token.isEmpty() || inProgress())
            return;
        // The old message is emptied here, so the next refresh hides it while the new token is
        // checked.
        m_message->clear();
        beginSubmit();
        startTask(verify(QPointer<BotState>(this), token),
                  QStringLiteral("Failed to verify the bot token: "));
    }

private:
    static QCoro::Task<> verify(QPointer<BotState> self, QString token)
    {
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        // An accepted token is stored by the core, also when the dialog was closed meanwhile:
        // the caller is told in both cases.
        const std::function<void()> onChanged = self->m_onChanged;
        QString answer;
        // A core that cannot check the token says so; a refusal is the core's answer.
        std::optional<QString> failure;
        try {
            answer = co_await context.bind().mainVerifyBot(token);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to verify the bot token: ") +
                       QString::fromUtf8(e.what()));
            if (alive)
                failure = failureText(context, QStringLiteral("Failed to verify the bot token"), e);
        }
        // The core answers an accepted token with an empty text and a refused one with a message
        // to translate. A thrown call leaves answer empty too, so failure has to be tested with
        // it.
        if (!failure && answer.isEmpty()) {
            accepted(self ? std::optional(self->m_scope) : std::nullopt, alive, onChanged);
            co_return;
        }
        if (!self)
            co_return;
        if (failure)
            self->m_message->setText(*failure);
        else
            self->m_message->setText(translate(context, answer));
        // The text is set before this, since refresh shows the label only when it has one.
        self->endSubmit();
    }

    // The label's text alone decides whether it is shown. OK is hidden during a check, not just
    // disabled as in TwoFactorState.
    void refresh() override
    {
        m_message->setVisible(!m_message->text().isEmpty());
        if (m_ok)
            m_ok->setVisible(!inProgress());
    }

    QLineEdit *m_token = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace

QCoro::Task<> change2fa(WindowContext &context, std::function<void()> onChanged)
{
    QPointer<WindowContext> alive(&context);
    // Already set up: no dialog opens. The option is cleared first, then the trusted devices, then
    // the caller is told; an exception from either call skips the steps after it.
    if (context.bind().mainHasValid2FaSync()) {
        const QString key = QStringLiteral("2fa");
        const QString empty;
        co_await context.bind().mainSetOption(key, empty);
        if (!alive)
            co_return;
        co_await context.bind().mainClearTrustedDevices();
        if (alive && onChanged)
            onChanged();
        co_return;
    }
    // The URL is fetched before the dialog opens, as the QR code and the secret are made from it;
    // the builder keeps a copy.
    const QString url = co_await context.bind().mainGenerate2Fa();
    if (!alive)
        co_return;
    openDialog(
        context.globalFfi().dialogManager(),
        [&context, url, onChanged](const DialogScope &scope) -> QWidget * {
            auto *state = new TwoFactorState(context, scope, onChanged, nullptr);
            QWidget *content = state->build(url);
            QPointer<TwoFactorState> guard(state);
            const std::function<void()> close = [scope] { scope.close(QVariant()); };
            QPushButton *ok = namedButton(
                context, QStringLiteral("OK"),
                [guard] {
                    if (guard)
                        guard->verify();
                },
                false);
            state->attachOk(ok);
            CustomAlertDialog::Fields fields;
            fields.title = dialogTitle(context, QStringLiteral("enable-2fa-title"));
            fields.content = content;
            fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true), ok};
            fields.onCancel = close;
            return dialogFrame(std::move(fields), QStringLiteral("twoFactorDialog"), state);
        });
}

QCoro::Task<> changeBot(WindowContext &context, std::function<void()> onChanged)
{
    QPointer<WindowContext> alive(&context);
    // Same switch as in change2fa, but without trusted devices to clear; the caller is told right
    // after the option is written.
    if (context.bind().mainHasValidBotSync()) {
        const QString key = QStringLiteral("bot");
        const QString empty;
        co_await context.bind().mainSetOption(key, empty);
        if (alive && onChanged)
            onChanged();
        co_return;
    }
    openDialog(context.globalFfi().dialogManager(),
               [&context, onChanged](const DialogScope &scope) -> QWidget * {
                   // build comes before attachButtons and submit, because refresh and submit use
                   // the field and label it creates.
                   auto *state = new BotState(context, scope, onChanged, nullptr);
                   QWidget *content = state->build();
                   QPointer<BotState> guard(state);
                   const std::function<void()> close = [scope] { scope.close(QVariant()); };
                   QPushButton *ok = namedButton(
                       context, QStringLiteral("OK"),
                       [guard] {
                           if (guard)
                               guard->submit();
                       },
                       false);
                   auto *spinner = new CircularProgressIndicator;
                   spinner->setObjectName(QStringLiteral("spinner"));
                   state->attachButtons(ok, spinner);
                   CustomAlertDialog::Fields fields;
                   fields.title = dialogTitle(context, QStringLiteral("Telegram bot"));
                   fields.content = content;
                   // Wide enough to show a whole token.
                   fields.contentBoxConstraints = BoxConstraints{420, 500, 0, QWIDGETSIZE_MAX};
                   fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                                     ok, spinner};
                   fields.onCancel = close;
                   return dialogFrame(std::move(fields), QStringLiteral("botDialog"), state);
               });
}

} // namespace kv
