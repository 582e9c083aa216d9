/*
 * Builds the login dialogs of a session and carries their answers to the core. The password and
 * OS-account variants share one coroutine, which reads the stored choices first and then opens a
 * dialog run by a state object; the two-factor dialog has a state object of its own, and the
 * wrong-password prompt leads back to the password dialog. Submitting closes the dialog, shows the
 * loading box and follows the send in the background, where a failure becomes an error box.
 * Windows and managers can go away during a wait or a close, so they are tracked by QPointer and
 * checked again afterwards.
 */
#include "views/session/session_login_dialogs.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/controls/drawn_icons.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/session_dialog_parts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

// Replaces the dialog by "Logging in..." until the core answers; its Cancel closes the tab.
void showLoggingIn(OverlayDialogManager &dialogManager)
{
    WindowContext *context = &dialogManager.context();
    // The loading box can outlive this call, so its Cancel holds a tracked pointer and does
    // nothing once the window context is gone.
    QPointer<WindowContext> alive(context);
    dialogManager.showLoading(translate(*context, QStringLiteral("Logging in...")), [alive] {
        if (alive)
            closeConnection(*alive);
    });
}

// Awaits the answer sent to the core while "Logging in..." shows: an answer that cannot be
// sent replaces the loading by an error box, which the user can close.
QCoro::Task<> reportUnsent(QCoro::Task<> sending, QPointer<OverlayDialogManager> manager,
                          QUuid sessionId)
{
    // A QCoro task starts running when it is created, so this only waits for the rest of it. An
    // exception from any step of the send, storing the account included, surfaces at the co_await.
    try {
        co_await std::move(sending);
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        debugPrint(QStringLiteral("Failed to send the login: ") + reason);
        // The manager may have gone during the wait; the failure is then only logged.
        if (manager)
            msgBox(sessionId, QStringLiteral("error"), QStringLiteral("Login Error"), reason,
                   QString(), *manager);
    }
}

// Closes the dialog of scope, shows "Logging in..." and follows the answer being sent.
void sendWhileLoggingIn(const DialogScope &scope, OverlayDialogManager &manager, QUuid sessionId,
                        QCoro::Task<> sending)
{
    // Tracked before the close, so that the check after it can tell whether the manager survived.
    // The scope may be a member of the dialog's state object, so it is not touched again once
    // closed; the session id and the task are held by value for the same reason.
    QPointer<OverlayDialogManager> alive(&manager);
    scope.close(QVariant());
    if (!alive)
        return;
    showLoggingIn(manager);
    startTask(reportUnsent(std::move(sending), alive, sessionId),
              QStringLiteral("Failed to send the login: "));
}

void cancelAndClose(const DialogScope &scope, WindowContext &context)
{
    // As with sending, the pointer is taken before the close and only that local is used after it,
    // since the caller's state may go with the dialog.
    QPointer<WindowContext> alive(&context);
    scope.close(QVariant());
    if (alive)
        closeConnection(*alive);
}

// Which blocks the dialog shows and how. The tip is a translation key, and an empty one leaves the
// description out; canRememberAccount matters only together with osAccount.
struct ConnectFields {
    bool osAccount = false;
    bool password = false;
    QString osAccountDescTip;
    bool canRememberAccount = true;
};

// The password and OS-account dialog. It owns nothing the core keeps: its flags start from
// the session's stored choice.
class ConnectDialogState : public QObject {
public:
    ConnectDialogState(WindowContext &context, OverlayDialogManager &manager, QUuid sessionId,
                       ConnectFields fields, bool rememberPassword, bool rememberAccount,
                       DialogScope scope)
        : m_context(context), m_manager(&manager), m_sessionId(sessionId),
          m_fields(std::move(fields)), m_rememberPassword(rememberPassword),
          m_rememberAccount(rememberAccount), m_scope(std::move(scope))
    {}

    // Creates only the fields of the requested blocks and leaves the other pointers null; submit()
    // relies on that to tell which answers apply. With both blocks the OS account comes first,
    // then a gap of 12, then the connection password.
    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        const QColor icon = themeOf(m_scope.context).icon;
        if (m_fields.osAccount) {
            // An empty tip gets no description, not even the space below it.
            if (!m_fields.osAccountDescTip.isEmpty())
                column->addWidget(
                    sessionDescription(translate(m_context, m_fields.osAccountDescTip)));
            DialogTextField::Fields user;
            user.title = translate(m_context, QStringLiteral("Username"));
            user.prefixIcon = sessionGlyphIcon(SessionGlyph::account, icon);
            m_username = new DialogTextField(std::move(user));
            m_username->setObjectName(QStringLiteral("osUsernameField"));
            column->addWidget(m_username);
            m_usernameError = fieldErrorLabel(content);
            m_usernameError->setObjectName(QStringLiteral("usernameError"));
            m_usernameError->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_usernameError->hide();
            column->addWidget(m_usernameError);
            // A changed user name takes the error away.
            connect(m_username->lineEdit(), &QLineEdit::textChanged, this, [this] {
                // Without this test each typed character would call setState() through
                // setUsernameError(), even with no error showing.
                if (!m_usernameError->text().isEmpty())
                    setUsernameError(QString());
            });
            PasswordWidget::Fields pw;
            // One field takes the initial focus: the user name when there is an OS account, which
            // is set at the end of build(), otherwise the connection password.
            pw.autoFocus = false;
            m_osPassword = new PasswordWidget(m_context, pw);
            m_osPassword->setObjectName(QStringLiteral("osPasswordField"));
            column->addWidget(m_osPassword);
            if (m_fields.canRememberAccount) {
                QCheckBox *box =
                    sessionCheckLine(translate(m_context, QStringLiteral("remember_account_tip")),
                                     m_rememberAccount, [this](bool value) {
                                         m_rememberAccount = value;
                                         m_scope.setState();
                                     });
                box->setObjectName(QStringLiteral("rememberAccount"));
                column->addWidget(box);
            }
        }
        if (m_fields.osAccount && m_fields.password)
            column->addSpacing(12);
        if (m_fields.password) {
            column->addWidget(sessionDescription(
                translate(m_context, QStringLiteral("verify_kalvenor_password_tip"))));
            PasswordWidget::Fields pw;
            pw.autoFocus = !m_fields.osAccount;
            m_password = new PasswordWidget(m_context, pw);
            m_password->setObjectName(QStringLiteral("passwordField"));
            column->addWidget(m_password);
            QCheckBox *box =
                sessionCheckLine(translate(m_context, QStringLiteral("Remember password")),
                                 m_rememberPassword, [this](bool value) {
                                     m_rememberPassword = value;
                                     m_scope.setState();
                                 });
            box->setObjectName(QStringLiteral("rememberPassword"));
            column->addWidget(box);
        }
        if (m_username)
            m_username->setFocus(Qt::OtherFocusReason);
        return content;
    }

    // Checks the input, copies it out of the fields and sends it. A failed check leaves the dialog
    // open with what was typed.
    void submit()
    {
        // A name of blanks alone counts as empty: "  " trims to "" and shows the error. The OS
        // password has no such check and may be sent empty.
        if (m_username && m_username->text().trimmed().isEmpty()) {
            setUsernameError(translate(m_context, QStringLiteral("Empty Username")));
            return;
        }
        const QString osUsername = m_username ? m_username->text().trimmed() : QString();
        const QString osPassword = m_osPassword ? m_osPassword->text().trimmed() : QString();
        const QString password = m_password ? m_password->text().trimmed() : QString();
        // An empty connection password is simply not sent: no message appears and the dialog
        // stays. The test applies only when the dialog has that field, so an OS-account dialog
        // passes with an empty password.
        if (m_password && password.isEmpty())
            return;
        if (!m_manager)
            return;
        // The arguments are evaluated first, so send() has its own copies of the texts, and has
        // begun, before the dialog closes. The account is stored only if the dialog offered it,
        // has a user name field and the box is ticked.
        sendWhileLoggingIn(m_scope, *m_manager, m_sessionId,
                           send(m_context, m_sessionId, osUsername, osPassword, password,
                                m_rememberPassword,
                                m_fields.canRememberAccount && m_username && m_rememberAccount));
    }

    void cancel() { cancelAndClose(m_scope, m_context); }

private:
    // The account is stored before the login goes, so that the peer options hold it when the
    // core answers.
    static QCoro::Task<> send(WindowContext &context, QUuid sessionId, QString osUsername,
                              QString osPassword, QString password, bool rememberPassword,
                              bool storeAccount)
    {
        // The function is static and takes its texts by value because the dialog, and possibly its
        // state, is gone while it waits. Only the context is a reference, so it is checked after
        // each wait that is followed by another use.
        QPointer<WindowContext> alive(&context);
        KalvenorImpl &bind = context.bind();
        if (storeAccount) {
            // The two options are written one after the other. If either write throws, the login
            // is not sent and reportUnsent() shows the reason; if the window goes in between, the
            // rest is dropped silently.
            co_await bind.sessionPeerOption(sessionId, QStringLiteral("os-username"), osUsername);
            if (!alive)
                co_return;
            co_await bind.sessionPeerOption(sessionId, QStringLiteral("os-password"), osPassword);
            if (!alive)
                co_return;
        }
        // The login carries the OS account whether or not it was stored, as empty strings when the
        // dialog has no such block.
        co_await context.globalFfi().login(osUsername, osPassword, sessionId, password,
                                           rememberPassword);
    }

    // An empty text clears and hides the label, any other shows it; setState() then lets the
    // dialog follow the change. The label exists only with the OS-account block, and so do the
    // callers' paths to this method.
    void setUsernameError(const QString &error)
    {
        m_usernameError->setText(error);
        m_usernameError->setVisible(!error.isEmpty());
        m_scope.setState();
    }

    WindowContext &m_context;
    QPointer<OverlayDialogManager> m_manager;
    QUuid m_sessionId;
    ConnectFields m_fields;
    // Both flags follow their check boxes and are read at submit.
    bool m_rememberPassword;
    bool m_rememberAccount;
    DialogScope m_scope;
    // Set by build() and null for a block that is not shown.
    DialogTextField *m_username = nullptr;
    QLabel *m_usernameError = nullptr;
    PasswordWidget *m_osPassword = nullptr;
    PasswordWidget *m_password = nullptr;
};

// Turns both a missing choice and a failed read into false, so a problem here leaves the box
// unticked and never keeps the login dialog from opening.
QCoro::Task<bool> storedRemember(WindowContext &context, QUuid sessionId)
{
    try {
        const std::optional<bool> remember = co_await context.bind().sessionGetRemember(sessionId);
        co_return remember.value_or(false);
    } catch (const std::exception &) {
        co_return false;
    }
}

QCoro::Task<> connectDialog(QPointer<OverlayDialogManager> manager, QUuid sessionId,
                            ConnectFields fields)
{
    // The manager comes as a tracked pointer because this coroutine waits before it opens
    // anything; if the manager goes meanwhile, no dialog appears.
    if (!manager)
        co_return;
    WindowContext &context = manager->context();
    bool rememberPassword = false;
    // The stored choice is read only for a box that will be shown. Both boxes start from the same
    // session value, so a dialog with both blocks asks for it twice.
    if (fields.password) {
        rememberPassword = co_await storedRemember(context, sessionId);
        if (!manager)
            co_return;
    }
    bool rememberAccount = false;
    if (fields.canRememberAccount && fields.osAccount) {
        rememberAccount = co_await storedRemember(context, sessionId);
        if (!manager)
            co_return;
    }
    // Earlier dialogs are dismissed only after the waits, so they stay up while the stored choices
    // are read and the new one follows at once.
    manager->dismissAll();
    OverlayDialogManager *dm = manager;
    openDialog(
        *dm,
        [&context, dm, sessionId, fields, rememberPassword,
         rememberAccount](const DialogScope &scope) -> QWidget * {
            // The buttons and the frame's own submit and cancel all end in this object's methods,
            // so each way of answering passes the same checks. It is handed to dialogFrame
            // together with the frame.
            auto *state = new ConnectDialogState(context, *dm, sessionId, fields, rememberPassword,
                                                 rememberAccount, scope);
            CustomAlertDialog::Fields frame;
            auto *lock = new QLabel;
            lock->setPixmap(lockIcon(themeOf(scope.context).icon).pixmap(20, 20));
            frame.title = sessionIconTitle(context, lock, QStringLiteral("Password Required"));
            frame.content = state->build();
            frame.actions = {sessionCancelButton(context, [state] { state->cancel(); }),
                             sessionOkButton(context, [state] { state->submit(); })};
            frame.onSubmit = [state] { state->submit(); };
            frame.onCancel = [state] { state->cancel(); };
            return dialogFrame(std::move(frame), QStringLiteral("connectDialog"), state);
        });
}

// Holds the code field and the trust choice of the two-factor dialog. build() has to run before
// attachOk(), which connects to the field that build() creates.
class TwoFactorLoginState : public QObject {
public:
    TwoFactorLoginState(WindowContext &context, OverlayDialogManager &manager, QUuid sessionId,
                        DialogScope scope)
        : m_context(context), m_manager(&manager), m_sessionId(sessionId), m_scope(std::move(scope))
    {}

    QWidget *build(bool offerTrust)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // The field reports through refresh(), which can be reached before the OK button is
        // attached; that is why refresh() tests m_ok.
        m_code = new Dialog2FaField(
            m_context, [this] { refresh(); }, {},
            translate(m_context, QStringLiteral("Verification code")));
        m_code->setObjectName(QStringLiteral("codeField"));
        column->addWidget(m_code);
        if (offerTrust) {
            QCheckBox *box =
                sessionCheckLine(translate(m_context, QStringLiteral("Trust this device")), false,
                                 [this](bool value) {
                                     m_trust = value;
                                     m_scope.setState();
                                 });
            box->setObjectName(QStringLiteral("trustDevice"));
            column->addWidget(box);
        }
        return content;
    }

    void attachOk(QPushButton *ok)
    {
        m_ok = ok;
        // With the button as context, the connection ends when the button goes. The refresh that
        // follows sets the initial state, so OK starts disabled unless the code is already
        // complete.
        connect(m_code->field()->lineEdit(), &QLineEdit::textChanged, ok, [this] { refresh(); });
        refresh();
    }

    // Enter sends whatever was typed; OK only exists for a complete code.
    void submit()
    {
        if (!m_manager)
            return;
        // The code and the trust flag are read before the dialog closes. The flag stays false when
        // the trust box was not offered.
        sendWhileLoggingIn(
            m_scope, *m_manager, m_sessionId,
            m_context.globalFfi().send2FA(m_sessionId, m_code->text().trimmed(), m_trust));
    }

    void cancel() { cancelAndClose(m_scope, m_context); }

private:
    void refresh()
    {
        if (m_ok)
            m_ok->setEnabled(m_code->isReady());
        m_scope.setState();
    }

    WindowContext &m_context;
    QPointer<OverlayDialogManager> m_manager;
    QUuid m_sessionId;
    DialogScope m_scope;
    Dialog2FaField *m_code = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_trust = false;
};

// Opens the connection dialog with the OS-account block, the password block or both.
void openConnectDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager, bool osAccount,
                       bool password, const QString &osAccountDescTip = {},
                       bool canRememberAccount = true)
{
    ConnectFields fields;
    fields.osAccount = osAccount;
    fields.password = password;
    fields.osAccountDescTip = osAccountDescTip;
    fields.canRememberAccount = canRememberAccount;
    // Returns as soon as the coroutine has to wait, so the dialog may appear only later; a failure
    // on the way is left to startTask with this message.
    startTask(connectDialog(&dialogManager, sessionId, fields),
              QStringLiteral("Failed to show the login dialog: "));
}

} // namespace

void enterPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    // The defaults for the tip and for remembering the account have no effect here, since both are
    // looked at only with an OS-account block.
    openConnectDialog(sessionId, dialogManager, false, true);
}

void enterUserLoginDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                          const QString &osAccountDescTip, bool canRememberAccount)
{
    openConnectDialog(sessionId, dialogManager, true, false, osAccountDescTip, canRememberAccount);
}

void enterUserLoginAndPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                                     const QString &osAccountDescTip, bool canRememberAccount)
{
    openConnectDialog(sessionId, dialogManager, true, true, osAccountDescTip, canRememberAccount);
}

void enter2FaDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    // Dismissed at once, unlike in connectDialog(), as nothing has to be awaited before this
    // dialog opens.
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    // Stays false when the query throws: the code can still be entered, only without the trust
    // box.
    bool offerTrust = false;
    try {
        offerTrust = context.bind().sessionGetEnableTrustedDevices(sessionId);
    } catch (const std::exception &) {
    }
    openDialog(dialogManager,
               [&context, dm, sessionId, offerTrust](const DialogScope &scope) -> QWidget * {
                   auto *state = new TwoFactorLoginState(context, *dm, sessionId, scope);
                   CustomAlertDialog::Fields frame;
                   frame.title = dialogTitle(context, QStringLiteral("enter-2fa-title"));
                   frame.content = state->build(offerTrust);
                   DialogButtonOptions outline;
                   outline.isOutline = true;
                   QPushButton *cancel = dialogButton(
                       context, QStringLiteral("Cancel"), [state] { state->cancel(); }, outline);
                   // This button is made with dialogButton, so its object name is set by hand to
                   // match its label.
                   cancel->setObjectName(QStringLiteral("Cancel"));
                   QPushButton *ok = namedButton(
                       context, QStringLiteral("OK"), [state] { state->submit(); }, false);
                   // Only possible after build() above, which made the code field.
                   state->attachOk(ok);
                   frame.actions = {cancel, ok};
                   frame.onSubmit = [state] { state->submit(); };
                   frame.onCancel = [state] { state->cancel(); };
                   return dialogFrame(std::move(frame), QStringLiteral("twoFactorLoginDialog"),
                                      state);
               });
}

void wrongPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                         const QString &type, const QString &title, const QString &text)
{
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    QPointer<OverlayDialogManager> manager(&dialogManager);
    openDialog(
        dialogManager,
        [&context, manager, sessionId, type, title, text](const DialogScope &scope) -> QWidget * {
            // Retry does not close this prompt itself: the password dialog dismisses whatever is
            // open just before it appears. The prompt therefore stays visible while the stored
            // choice is being read.
            auto retry = [manager, sessionId] {
                if (manager)
                    enterPasswordDialog(sessionId, *manager);
            };
            // The scope is captured by copy because the builder's reference to it need not last
            // until the button is pressed.
            auto cancel = [scope, &context] { cancelAndClose(scope, context); };
            CustomAlertDialog::Fields frame;
            frame.content = msgboxContent(*manager, type, title, text);
            frame.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true),
                             namedButton(context, QStringLiteral("Retry"), retry, false)};
            // The frame's submit does the same as the Retry button.
            frame.onSubmit = retry;
            frame.onCancel = cancel;
            return dialogFrame(std::move(frame), QStringLiteral("wrongPasswordDialog"));
        });
}

} // namespace kv
