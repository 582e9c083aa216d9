/*
 * Signs a user in by password, through a web provider or with a verification code, and asks before
 * signing out. loginDialog builds a LoginState whose curOP property names the sign-in under way;
 * the provider rows hold a reference to it, and a change refreshes both sides, so starting one way
 * disables the others. Password and provider answers both go through handleLoginResponse, which
 * finishes the login, shows an error or awaits verificationCodeDialog. The coroutines keep
 * QPointers to their state or widget and test them after waiting, since a dialog can close in the
 * meantime.
 */
#include "windows/main/accounts/login.h"

#include "views/controls/small_views.h"

#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

namespace kv {

namespace {

// The value of curOP while a password login runs. LoginState::refresh keeps the Login button
// enabled for it, while a provider row sees a name other than its own and disables its button.
const QString kPasswordLogin = QStringLiteral("kalvenor");
// A server's icon larger than this is not drawn.
constexpr qsizetype kMaxSvgBytes = 64 * 1024;

// The close icon of the login dialog's title row: 25 wide, the title colour at 55 %
// opacity, red while hovered.
class CloseIcon : public QWidget {
public:
    CloseIcon(std::function<void()> onPressed, QWidget *parent = nullptr)
        : QWidget(parent), m_onPressed(std::move(onPressed))
    {
        setObjectName(QStringLiteral("closeIcon"));
        setFixedSize(25, 25);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = palette().color(QPalette::WindowText);
        color.setAlphaF(0.55);
        // The hover state is read at paint time, so the enter and leave handlers below must ask
        // for a repaint; without them the colour would lag behind the pointer.
        if (underMouse())
            color = QColor(0xFF, 0x3B, 0x30);
        painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
        // Seven pixels off each side of the 25 by 25 widget leave an 11 by 11 box, whose two
        // diagonals make the cross.
        const QRectF box = QRectF(rect()).adjusted(7, 7, -7, -7);
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        if (m_onPressed)
            m_onPressed();
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    std::function<void()> m_onPressed;
};

// Asks for the id and then the uuid, one after the other, because both the password request and
// the code request carry the pair. An exception from either call passes to the caller's co_await.
QCoro::Task<std::pair<QString, QString>> idAndUuid(WindowContext &context)
{
    const QString id = co_await context.bind().mainGetMyId();
    const QString uuid = co_await context.bind().mainGetUuid();
    co_return std::pair{id, uuid};
}

// An SVG drawn to the widget's size in its own colours (a server's provider icon).
class SvgPicture : public QWidget {
public:
    explicit SvgPicture(QWidget *parent = nullptr) : QWidget(parent) {}
    // Takes the SVG's contents, while the QString overload takes a file or resource path. The
    // argument's type alone decides, so SVG text held in a QString has to be turned into bytes
    // first.
    void load(const QByteArray &svg) { m_renderer.load(svg); }
    void load(const QString &file) { m_renderer.load(file); }
    bool isValid() const { return m_renderer.isValid(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The picture is stretched to the whole widget, so the widget's size sets its proportions;
        // the provider rows use a 20 by 20 square.
        m_renderer.render(&painter, QRectF(rect()));
    }

private:
    QSvgRenderer m_renderer;
};

// The state of one login dialog.
class LoginState : public QObject {
public:
    LoginState(WindowContext &context, const DialogScope &scope, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope)
    {}

    // Empty while no sign-in runs, kPasswordLogin during a password login, else the name of the
    // provider at work. The provider rows keep a reference to this property and write to it
    // themselves, so it has to outlive their use of it.
    QProperty<QString> curOP;

    // Builds the fields, progress bar, Login button and the empty provider area. It has to run
    // before the other methods, which use the widgets made here without testing for null. The
    // notifier and the first refresh come at the end because refresh reads m_progress and m_login.
    QWidget *build()
    {
        auto *content = new QWidget;
        content->setMinimumWidth(400);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        DialogTextField::Fields userFields;
        userFields.title = translate(m_context, QStringLiteral("Username"));
        userFields.prefixIcon = QIcon(QStringLiteral(":/assets/person.svg"));
        m_user = new DialogTextField(std::move(userFields), content);
        m_user->setObjectName(QStringLiteral("usernameField"));
        // The name of the locally stored user is filled in when there is one; info without a
        // "name" string gives an empty field. The text is set before textChanged is connected, so
        // it does not run the handler below.
        if (const std::optional<QJsonObject> info =
                m_context.globalFfi().userModel().getLocalUserInfo())
            m_user->lineEdit()->setText(info->value(QStringLiteral("name")).toString());
        column->addWidget(m_user);
        PasswordWidget::Fields passwordFields;
        passwordFields.autoFocus = false;
        m_password = new PasswordWidget(m_context, passwordFields, content);
        m_password->setObjectName(QStringLiteral("passwordField"));
        column->addWidget(m_password);
        m_progress = linearProgress(content);
        column->addWidget(m_progress);
        column->addSpacing(8);
        DialogButtonOptions style;
        QFont font = m_user->font();
        font.setPixelSize(textRolePixelSize(TextRole::labelLarge));
        style.style = font;
        m_login = dialogButton(
            m_context, QStringLiteral("Login"), [this] { onLogin(); }, style);
        m_login->setObjectName(QStringLiteral("Login"));
        m_login->setFixedSize(200, 38);
        column->addWidget(m_login, 0, Qt::AlignHCenter);
        m_thirdAuth = new QWidget(content);
        m_thirdAuth->setObjectName(QStringLiteral("thirdAuth"));
        m_thirdAuthLayout = new QVBoxLayout(m_thirdAuth);
        m_thirdAuthLayout->setContentsMargins(0, 0, 0, 0);
        // Stays hidden until setOptions has at least one provider to show, so a server without any
        // leaves no gap or lone "or" label.
        m_thirdAuth->hide();
        column->addWidget(m_thirdAuth);
        connect(m_user->lineEdit(), &QLineEdit::textChanged, this, [this] {
            if (m_user->errorText())
                m_user->setErrorText(std::nullopt);
        });
        // Typing removes the error of the previous attempt. m_passwordError tells whether one is
        // shown, so ordinary keystrokes leave the field's error text alone.
        connect(m_password->lineEdit(), &QLineEdit::textChanged, this, [this] {
            if (m_passwordError) {
                m_passwordError.reset();
                m_password->setErrorText(std::nullopt);
            }
        });
        // The notifier has to be kept in a member: the callback is dropped when the returned
        // object is destroyed.
        m_curOPNotifier = curOP.addNotifier([this] { refresh(); });
        // The user name takes the focus now and once more when the dialog has settled.
        QPointer<QLineEdit> edit(m_user->lineEdit());
        edit->setFocus(Qt::OtherFocusReason);
        QTimer::singleShot(100, edit, [edit] {
            if (edit)
                edit->setFocus(Qt::OtherFocusReason);
        });
        refresh();
        return content;
    }

    QWidget *title()
    {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(dialogTitle(m_context, QStringLiteral("Login")));
        layout->addStretch(1);
        layout->addWidget(new CloseIcon([this] { onDialogCancel(); }, row));
        return row;
    }

    // Fills the provider area once the options are known. The widgets are appended to the layout,
    // so a second call would add another "or" label and another column instead of replacing the
    // first.
    void setOptions(const QJsonArray &options)
    {
        QList<ConfigOP> ops;
        for (const QJsonValue &value : options) {
            // A value that is no object becomes an empty one, whose missing name makes the loop
            // skip it. From [{"name":"github"}, {"icon":"x"}, 5] just the first entry is kept,
            // without an icon.
            const QJsonObject option = value.toObject();
            const QJsonValue name = option.value(QStringLiteral("name"));
            if (!name.isString())
                continue;
            const QJsonValue icon = option.value(QStringLiteral("icon"));
            ops.append(ConfigOP{name.toString(),
                                icon.isString() ? std::optional(icon.toString()) : std::nullopt});
        }
        if (ops.isEmpty())
            return;
        auto *orLabel = new QLabel(translate(m_context, QStringLiteral("or")), m_thirdAuth);
        QFont font = orLabel->font();
        font.setPixelSize(textRolePixelSize(TextRole::labelLarge));
        orLabel->setFont(font);
        orLabel->setAlignment(Qt::AlignCenter);
        m_thirdAuthLayout->addSpacing(8);
        m_thirdAuthLayout->addWidget(orLabel);
        m_thirdAuthLayout->addSpacing(8);
        // The rows report their result through this pointer instead of a bare this, so a callback
        // that comes after the state is gone does nothing.
        QPointer<LoginState> self(this);
        auto *column = new LoginWidgetOP(
            m_context, ops, curOP,
            [self](const QJsonObject &body) {
                if (self)
                    self->onAuthBody(body);
            },
            m_thirdAuth);
        m_thirdAuthLayout->addWidget(column, 0, Qt::AlignHCenter);
        m_thirdAuth->show();
        m_scope.setState();
    }

    // Reached from the Login button and from the dialog's submit. The user name is checked before
    // the password, so with both empty just the first error is shown, and neither error starts a
    // request or changes curOP.
    void onLogin()
    {
        // A login already running is not sent twice.
        if (m_inProgress)
            return;
        const QString user = m_user->text();
        const QString password = m_password->text();
        if (user.isEmpty()) {
            m_user->setErrorText(translate(m_context, QStringLiteral("Username missed")));
            m_scope.setState();
            return;
        }
        if (password.isEmpty()) {
            setPasswordError(translate(m_context, QStringLiteral("Password missed")));
            return;
        }
        // Changing curOP already runs refresh here and in the provider rows, but m_inProgress is
        // still false at that moment; the explicit refresh after it is what shows the progress
        // bar.
        curOP = kPasswordLogin;
        m_inProgress = true;
        refresh();
        startTask(runLogin(QPointer<LoginState>(this), user, password),
                  QStringLiteral("runLogin: "));
    }

    // Closes with false rather than a null result. loginDialog therefore treats it as an answer:
    // it still updates the other models and returns false, not an empty optional.
    void onDialogCancel()
    {
        m_inProgress = false;
        m_scope.close(false);
    }

    // Shows an error under the password and records it, so that the next edit of the password
    // clears it. Errors of the request and of the server's answer are shown here too, not just a
    // missing password.
    void setPasswordError(const std::optional<QString> &error)
    {
        m_passwordError = error;
        m_password->setErrorText(error);
        m_scope.setState();
    }

    void setInProgress(bool inProgress)
    {
        m_inProgress = inProgress;
        refresh();
    }

    std::function<void()> closeWith(bool result) const
    {
        return [scope = m_scope, result] { scope.close(result); };
    }

private:
    // Static, with the state passed as a QPointer, so the coroutine can outlast the dialog. The
    // first part runs before any wait and may use self directly; after each co_await self has to
    // be tested again.
    static QCoro::Task<> runLogin(QPointer<LoginState> self, QString user, QString password)
    {
        // The window and the dialog's scope are copied out of the state before the first wait,
        // because self may be null by the time they are needed.
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        const DialogScope scope = self->m_scope;
        try {
            const auto [id, uuid] = co_await idAndUuid(context);
            // Both the dialog and the window can go while the request runs. Nothing is reported
            // then, as there is no field left to show it in.
            if (!self || !alive)
                co_return;
            LoginRequest request;
            request.username = user;
            request.password = password;
            request.id = id;
            request.uuid = uuid;
            request.type = QStringLiteral("account");
            // An answer that comes after the dialog went (cancelled) signs nobody in.
            const std::function<bool()> wanted = [self] { return !self.isNull(); };
            const LoginResponse response =
                co_await context.globalFfi().userModel().login(std::move(request), wanted);
            if (!self || !alive)
                co_return;
            // Named before the co_await: GCC 12 mishandles lambdas made inside one.
            const std::function<void(bool)> close = [scope](bool result) { scope.close(result); };
            co_await handleLoginResponse(context, self, response, true, close);
        } catch (const RequestException &e) {
            if (self)
                self->setPasswordError(translate(context, e.error()));
        } catch (const std::exception &e) {
            if (self)
                self->setPasswordError(QStringLiteral("Unknown Error: ") + errorText(e));
        }
        if (!self)
            co_return;
        // Reached after an answer and after a failure alike, provided the dialog is still there:
        // emptying curOP enables the provider rows again, and setInProgress hides the bar.
        self->curOP = QString();
        self->setInProgress(false);
    }

    // Takes the body a provider's sign-in ended with. The answer is parsed before the dialog
    // closes and acted on afterwards, so a verification code is asked for in a dialog that
    // replaces this one instead of lying over it.
    void onAuthBody(const QJsonObject &body)
    {
        // Copied to a local because closing the dialog below may destroy this object, after which
        // m_context could no longer be read.
        WindowContext &context = m_context;
        std::optional<LoginResponse> response;
        try {
            response = context.globalFfi().userModel().getLoginResponseFromAuthBody(body);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to parse oidc login body: ") + errorText(e));
        }
        QPointer<LoginState> self(this);
        m_scope.close(true);
        // storeToken is false, so a token in the answer is not written here, and the close
        // function is empty because the dialog has been closed already. If self is null by now,
        // error texts have nowhere to go and are dropped.
        if (response)
            startTask(handleLoginResponse(context, self, *response, false, {}),
                      QStringLiteral("handleLoginResponse: "));
    }

public:
    // Acts on a login answer: a token signs in (stored when storeToken), a challenge opens
    // the verification-code dialog, anything else is an error under the password.
    static QCoro::Task<> handleLoginResponse(WindowContext &context, QPointer<LoginState> self,
                                             LoginResponse response, bool storeToken,
                                             std::function<void(bool result)> close)
    {
        QPointer<WindowContext> alive(&context);
        // A missing type becomes an empty string, matches neither case below and so ends at the
        // "bad response" error.
        const QString type = response.type.value_or(QString());
        if (type == u"access_token") {
            if (!response.access_token)
                co_return;
            if (storeToken) {
                // The token is written first and the user info second, each awaited, and the
                // dialog closes after both, so that code waiting for loginDialog finds the two
                // options already handed over.
                co_await context.bind().mainSetLocalOption(QStringLiteral("access_token"),
                                                           *response.access_token);
                if (!alive)
                    co_return;
                // An answer without a user stores an empty JSON object, which replaces the info of
                // whoever was signed in before.
                const QString userInfo = response.user
                                             ? QString::fromUtf8(response.user->toJson().toJson())
                                             : QStringLiteral("{}");
                co_await context.bind().mainSetLocalOption(QStringLiteral("user_info"), userInfo);
                if (!alive)
                    co_return;
            }
            if (close)
                close(true);
            co_return;
        }
        if (type == u"email_check") {
            // The second step is an e-mail code unless tfa_type says otherwise: "tfa_check" asks
            // for an authenticator-style 2FA code, a missing tfa_type or "email_check" keeps the
            // e-mail code, and another value such as "other" is refused with an error.
            bool isEmail = true;
            if (response.tfa_type == u"tfa_check") {
                isEmail = false;
            } else if (response.tfa_type && *response.tfa_type != u"email_check") {
                if (self)
                    self->setPasswordError(QStringLiteral("Failed, bad tfa type from server"));
                co_return;
            }
            // The progress bar is hidden while the user types the code, since no request runs
            // then. curOP is left as it is, so after a password login the provider rows stay
            // disabled until the code dialog has ended.
            if (self)
                self->setInProgress(false);
            // Arguments are named before the co_await: GCC 12 destroys temporaries made
            // inside one twice.
            const std::optional<UserPayload> challengeUser = response.user;
            const std::optional<QString> challengeSecret = response.secret;
            const std::optional<bool> verified =
                co_await verificationCodeDialog(context, challengeUser, challengeSecret, isEmail);
            if (verified == true && close)
                close(false);
            co_return;
        }
        if (self)
            self->setPasswordError(QStringLiteral("Failed, bad response from server"));
    }

private:
    // Brings the widgets in line with m_inProgress and curOP. With curOP "github" the Login button
    // is disabled; with an empty curOP or kPasswordLogin it is enabled, and a press during a
    // running password login is turned away by onLogin instead.
    void refresh()
    {
        m_progress->setVisible(m_inProgress);
        const QString op = curOP.value();
        m_login->setEnabled(op.isEmpty() || op == kPasswordLogin);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    DialogTextField *m_user = nullptr;
    PasswordWidget *m_password = nullptr;
    // Set while an error is shown under the password, so the text handler knows whether there is
    // something to clear.
    std::optional<QString> m_passwordError;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_login = nullptr;
    QWidget *m_thirdAuth = nullptr;
    QVBoxLayout *m_thirdAuthLayout = nullptr;
    bool m_inProgress = false;
    // Declared after curOP and so destroyed before it, which ends the callback while the property
    // still exists.
    QPropertyNotifier m_curOPNotifier;
};

// The state of one verification-code dialog.
class VerifyState : public QObject {
public:
    // isEmail is fixed for the dialog's life and decides which code field build creates; user and
    // secret come from the server's challenge and are sent back with the code.
    VerifyState(WindowContext &context, const DialogScope &scope, std::optional<UserPayload> user,
                std::optional<QString> secret, bool isEmail, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope), m_user(std::move(user)),
          m_secret(std::move(secret)), m_isEmail(isEmail)
    {}

    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // The address is shown read-only, just to tell the user where to look for the code.
        // Without a known address the row is left out and the code field stands alone.
        if (m_isEmail && m_user && !m_user->email.isEmpty()) {
            DialogTextField::Fields fields;
            fields.title = QStringLiteral("Email");
            m_email = new DialogTextField(std::move(fields), content);
            m_email->setObjectName(QStringLiteral("emailField"));
            m_email->lineEdit()->setText(m_user->email);
            m_email->lineEdit()->setReadOnly(true);
            column->addWidget(m_email);
            column->addSpacing(8);
        }
        QPointer<VerifyState> self(this);
        // Runs when the code is edited. The old error goes first, then refresh decides anew
        // whether the Verify button may be pressed. Both callbacks hold a QPointer, as the field
        // may outlast the state.
        const auto changed = [self] {
            if (self && self->m_error) {
                self->m_error.reset();
                self->codeField()->setCallerErrorText(std::nullopt);
            }
            if (self)
                self->refresh();
        };
        // The field calls this when its code is complete, so the check starts without a press on
        // Verify; onVerify tests the conditions again itself.
        const auto ready = [self] {
            if (self)
                self->onVerify();
        };
        if (m_isEmail) {
            m_emailCode =
                new DialogEmailCodeField(m_context, changed, ready, std::nullopt, content);
            m_emailCode->setObjectName(QStringLiteral("codeField"));
            column->addWidget(m_emailCode);
        } else {
            m_tfaCode =
                new Dialog2FaField(m_context, changed, ready, std::nullopt, std::nullopt, content);
            m_tfaCode->setObjectName(QStringLiteral("codeField"));
            column->addWidget(m_tfaCode);
        }
        m_progress = linearProgress(content);
        column->addWidget(m_progress);
        return content;
    }

    // The button is made by the dialog's builder after build, because its action needs the state.
    // Handing it over here runs the first refresh, which hides the progress bar and disables the
    // button until the code is ready.
    void attachVerify(QPushButton *verify)
    {
        m_verify = verify;
        refresh();
    }

    // Just one of the two fields exists, chosen by m_isEmail, so this and the methods like it have
    // to ask m_isEmail before they follow a pointer, and build must have run.
    QString code() const { return m_isEmail ? m_emailCode->text() : m_tfaCode->text(); }
    bool isReady() const
    {
        // An e-mail code is ready at exactly six characters: "12345" is not, "123456" is. For a
        // 2FA code the field itself decides.
        return m_isEmail ? m_emailCode->text().size() == 6 : m_tfaCode->isReady();
    }

    void onVerify()
    {
        // One check at a time: a second press or the field's completion while one runs
        // sends nothing.
        if (m_inProgress || !isReady())
            return;
        m_inProgress = true;
        refresh();
        startTask(verify(QPointer<VerifyState>(this), code()), QStringLiteral("verify code: "));
    }

private:
    // Gives the inner field that both kinds of code entry share, so errors are set and cleared in
    // one way whichever kind is shown.
    DialogVerificationCodeField *codeField() const
    {
        return m_isEmail ? m_emailCode->field() : m_tfaCode->field();
    }

    // Sends the code and either closes the dialog with true or shows an error and lets the user
    // try again. Like the password login it is static and tests self after each wait.
    static QCoro::Task<> verify(QPointer<VerifyState> self, QString code)
    {
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        try {
            const auto [id, uuid] = co_await idAndUuid(context);
            if (!self || !alive)
                co_return;
            LoginRequest request;
            if (self->m_user)
                request.username = self->m_user->name;
            request.id = id;
            request.uuid = uuid;
            // Both kinds of code are sent as "email_code". The code is always in verificationCode,
            // and a 2FA code is put in tfaCode as well: "123456" from an authenticator travels in
            // both, from an e-mail in the first alone.
            request.type = QStringLiteral("email_code");
            request.verificationCode = code;
            if (!self->m_isEmail)
                request.tfaCode = code;
            // The secret from the challenge goes back unchanged; the password is not sent again in
            // this step.
            request.secret = self->m_secret;
            const std::function<bool()> wanted = [self] { return !self.isNull(); };
            const LoginResponse response =
                co_await context.globalFfi().userModel().login(std::move(request), wanted);
            if (!self || !alive)
                co_return;
            if (response.type == u"access_token") {
                if (response.access_token) {
                    // Copied before the wait, since self may be gone when the token has been
                    // written; the copy can still close the dialog.
                    const DialogScope scope = self->m_scope;
                    co_await context.bind().mainSetLocalOption(QStringLiteral("access_token"),
                                                               *response.access_token);
                    scope.close(true);
                    co_return;
                }
            } else {
                self->setError(QStringLiteral("Failed, bad response from server"));
            }
        } catch (const RequestException &e) {
            if (self)
                self->setError(translate(context, e.error()));
        } catch (const std::exception &e) {
            if (self)
                self->setError(QStringLiteral("Unknown Error: ") + errorText(e));
        }
        if (!self)
            co_return;
        // Just the paths that leave the dialog open come here. Clearing the flag lets onVerify
        // accept another attempt, and refresh hides the bar again.
        self->m_inProgress = false;
        self->refresh();
    }

    void setError(const QString &error)
    {
        m_error = error;
        codeField()->setCallerErrorText(error);
        m_scope.setState();
    }

    void refresh()
    {
        // The null tests matter because the code field's callbacks can call refresh before the bar
        // is made or the Verify button is attached. isReady is asked only once there is a button,
        // by which time the field exists.
        if (m_progress)
            m_progress->setVisible(m_inProgress);
        if (m_verify)
            m_verify->setEnabled(isReady());
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    std::optional<UserPayload> m_user;
    std::optional<QString> m_secret;
    bool m_isEmail;
    DialogTextField *m_email = nullptr;
    DialogEmailCodeField *m_emailCode = nullptr;
    Dialog2FaField *m_tfaCode = nullptr;
    QProgressBar *m_progress = nullptr;
    QPushButton *m_verify = nullptr;
    std::optional<QString> m_error;
    bool m_inProgress = false;
};

} // namespace

// Returns true or false as the dialog was closed with, and an empty optional when it ended without
// a result or the window went away. Given presetOptions, the providers are taken from there and
// the server is not asked.
QCoro::Task<std::optional<bool>> loginDialog(WindowContext &context,
                                             std::optional<QJsonArray> presetOptions)
{
    QPointer<WindowContext> alive(&context);
    // Shared between the builder, which fills it in, and the provider query, which reads it later.
    // It holds a QPointer, so it does not keep the state alive and reads as null once the dialog
    // has gone.
    auto holderState = std::make_shared<QPointer<LoginState>>();
    // The task is kept and awaited further down: a QCoro task starts running when it is created,
    // so the dialog can come up while the provider query is still being arranged.
    QCoro::Task<QVariant> shown = context.globalFfi().dialogManager().show(
        [&context, holderState](const DialogScope &scope) -> QWidget * {
            // The state is a child of this plain object, which is handed to dialogFrame, so
            // deleting the holder deletes the state and turns the QPointers to it null.
            auto *holder = new QObject;
            auto *state = new LoginState(context, scope, holder);
            *holderState = state;
            QWidget *content = state->build();
            CustomAlertDialog::Fields fields;
            fields.title = state->title();
            fields.content = content;
            fields.contentBoxConstraints = BoxConstraints{400, QWIDGETSIZE_MAX, 0, QWIDGETSIZE_MAX};
            QPointer<LoginState> guard(state);
            fields.onSubmit = [guard] {
                if (guard)
                    guard->onLogin();
            };
            fields.onCancel = [guard] {
                if (guard)
                    guard->onDialogCancel();
            };
            return dialogFrame(std::move(fields), QStringLiteral("loginDialog"), holder);
        });
    // The providers are asked for on the next turn of the event loop, once per dialog.
    QTimer::singleShot(0, &context, [&context, holderState, presetOptions] {
        // The coroutine gets its values as parameters, not captures. Parameters are copied into
        // the coroutine's frame, while captures live in the lambda object, which is destroyed at
        // the end of this statement although the coroutine may still be waiting.
        startTask(
            [](WindowContext &context, std::shared_ptr<QPointer<LoginState>> state,
               std::optional<QJsonArray> preset) -> QCoro::Task<> {
                QJsonArray options = preset ? *preset : QJsonArray();
                if (!preset) {
                    QPointer<WindowContext> alive(&context);
                    options = co_await context.globalFfi().userModel().queryOidcLoginOptions();
                    if (!alive)
                        co_return;
                }
                // The dialog may have been closed while the server was asked; its options are then
                // dropped.
                if (*state)
                    (*state)->setOptions(options);
            }(context, holderState, presetOptions),
            QStringLiteral("Failed to read the sign-in options: "));
    });
    const QVariant result = co_await std::move(shown);
    // The window is tested before the result is used, because the next step needs the context.
    if (!alive || result.isNull())
        co_return std::nullopt;
    // Runs after true and after false alike, and is awaited, so a caller gets its answer when the
    // other models have been brought up to date.
    co_await context.globalFfi().userModel().updateOtherModels();
    co_return result.toBool();
}

// Returns true once the code has been accepted, and an empty optional when the dialog was
// cancelled or ended without a result. A wrong code does not end it: the error is shown and the
// dialog stays.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext &context,
                                                        std::optional<UserPayload> user,
                                                        std::optional<QString> secret,
                                                        bool isEmailCheck)
{
    // The builder is named before the co_await: GCC 12 mishandles a lambda made inside one.
    const DialogBuilder builder = [&context, user, secret,
                                   isEmailCheck](const DialogScope &scope) -> QWidget * {
        auto *holder = new QObject;
        auto *state = new VerifyState(context, scope, user, secret, isEmailCheck, holder);
        QWidget *content = state->build();
        QPointer<VerifyState> guard(state);
        // A null QVariant marks a cancel, which the end of the function turns into an empty
        // optional instead of false.
        const std::function<void()> cancel = [scope] { scope.close(QVariant()); };
        QPushButton *verify = namedButton(
            context, QStringLiteral("Verify"),
            [guard] {
                if (guard)
                    guard->onVerify();
            },
            false);
        // Has to follow build, since the refresh in attachVerify asks the code field whether it is
        // ready.
        state->attachVerify(verify);
        CustomAlertDialog::Fields fields;
        fields.title = dialogTitle(context, QStringLiteral("Verification code"));
        fields.content = content;
        fields.contentBoxConstraints = BoxConstraints{0, 300, 0, QWIDGETSIZE_MAX};
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true), verify};
        // Submitting takes the same way as the Verify button, so onVerify's test for a complete
        // code and a running check covers both.
        fields.onSubmit = [guard] {
            if (guard)
                guard->onVerify();
        };
        fields.onCancel = cancel;
        return dialogFrame(std::move(fields), QStringLiteral("verificationCodeDialog"), holder);
    };
    const QVariant result = co_await context.globalFfi().dialogManager().show(builder);
    if (result.isNull())
        co_return std::nullopt;
    co_return result.toBool();
}

// Returns at once; the dialog and a log-out that follows run as tasks of their own, so a caller
// cannot tell from here what the user chose.
void logOutConfirmDialog(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    startTask(context.globalFfi().dialogManager().show([&context, alive](
                                                           const DialogScope &scope) -> QWidget * {
        const std::function<void()> cancel = [scope] { scope.close(QVariant()); };
        // Closes the dialog first and then logs out, provided the window still exists. The result
        // is null for OK as for Cancel, because nobody reads it.
        const std::function<void()> ok = [scope, alive] {
            scope.close(QVariant());
            if (alive)
                startTask(alive->globalFfi().userModel().logOut(), QStringLiteral("log out: "));
        };
        CustomAlertDialog::Fields fields;
        fields.content = wrappedText(translate(context, QStringLiteral("logout_tip")));
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true),
                          namedButton(context, QStringLiteral("OK"), ok, false)};
        fields.onSubmit = ok;
        fields.onCancel = cancel;
        return dialogFrame(std::move(fields), QStringLiteral("logOutConfirmDialog"));
    }),
              QStringLiteral("dialog: "));
}

// The two names with a capital inside are spelled out, as toCapitalized could not know about it.
// The comparison ignores case, so "GITHUB" also gives "GitHub".
QString providerDisplayName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == u"github")
        return QStringLiteral("GitHub");
    if (lower == u"gitlab")
        return QStringLiteral("GitLab");
    return toCapitalized(name);
}

// The name is looked up in lower case: "Okta" gives auth-okta.svg, while a name outside the list
// gives auth-default.svg, so the path is never made from a server's own text.
QString providerIconAsset(const QString &name)
{
    static const QStringList known{QStringLiteral("github"), QStringLiteral("gitlab"),
                                   QStringLiteral("google"), QStringLiteral("apple"),
                                   QStringLiteral("okta"),   QStringLiteral("facebook"),
                                   QStringLiteral("azure"),  QStringLiteral("auth0")};
    const QString lower = name.toLower();
    return QStringLiteral(":/assets/auth-%1.svg")
        .arg(known.contains(lower) ? lower : QStringLiteral("default"));
}

// Returns the icon's bytes, or nothing when it is missing, empty, too large or not readable as
// SVG; the caller then uses the built-in icon.
std::optional<QByteArray> usableProviderSvg(const std::optional<QString> &svg)
{
    if (!svg || svg->isEmpty())
        return std::nullopt;
    const QByteArray bytes = svg->toUtf8();
    // The size is that of the UTF-8 bytes, not of the characters: 65536 bytes pass, 65537 do not.
    // It is tested before the parse, so an oversized text is not parsed at all.
    if (bytes.size() > kMaxSvgBytes)
        return std::nullopt;
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return std::nullopt;
    return bytes;
}

namespace {

// A provider button's label fitted into its room: on one line at body size, else at small
// body size; else on two lines broken between words, at small body size, else at caption
// size; only a label too long even then is cut short (its rest elided).
struct ProviderLabel {
    QFont font;
    QString text; // lines separated by '\n'
    bool cut = false;
};

// Tries the layouts from the most to the least readable and returns the first that fits. A
// provider button gives a room of 158 by 36, which leaves 156 pixels for the text.
ProviderLabel fitProviderLabel(const QString &label, const QFont &base, QSize room)
{
    // A glyph's ink may stand out of its advance by a pixel at either end.
    const int width = room.width() - 2;
    // One line, at body size or else at small body size.
    for (TextRole role : {TextRole::body, TextRole::bodySmall}) {
        const QFont font = roleFont(base, role);
        if (QFontMetrics(font).horizontalAdvance(label) <= width)
            return {font, label, false};
    }
    // Two lines broken between words: the first as long as fits, the second the rest,
    // at small body size or else at caption size. At caption size a rest too long is cut.
    const QStringList words = label.split(u' ');
    for (TextRole role : {TextRole::bodySmall, TextRole::caption}) {
        const QFont font = roleFont(base, role);
        const QFontMetrics metrics(font);
        // Two lines have to fit the height as well: in a room 36 high a line spacing of 18 passes,
        // while 19 would need 38 and the size is skipped.
        if (2 * metrics.lineSpacing() > room.height())
            continue;
        qsizetype taken = 0;
        QString first;
        // Stops one word short of the end, so the second line is never empty. "Continue with
        // GitHub" can put at most "Continue with" on the first line.
        while (taken < words.size() - 1) {
            const QString longer = first.isEmpty() ? words[taken] : first + u' ' + words[taken];
            if (metrics.horizontalAdvance(longer) > width)
                break;
            first = longer;
            ++taken;
        }
        // Nothing was taken when the label is a single word or its first word is too wide, so this
        // size cannot give two lines.
        if (taken == 0)
            continue;
        const QString rest = words.mid(taken).join(u' ');
        if (metrics.horizontalAdvance(rest) <= width)
            return {font, first + u'\n' + rest, false};
        // At small body size a rest that is too long leads on to caption size; there is no smaller
        // size to try after that, so here it is elided.
        if (role == TextRole::caption)
            return {font, first + u'\n' + metrics.elidedText(rest, Qt::ElideRight, width), true};
    }
    // Not even the first word fits: one line at caption size, cut.
    const QFont font = roleFont(base, TextRole::caption);
    // A label of one word also ends here, as does one whose two lines are too high for the room at
    // both sizes.
    return {font, QFontMetrics(font).elidedText(label, Qt::ElideRight, width), true};
}

} // namespace

// Builds one provider's row: the button, a status line with the progress and failure texts, and a
// Cancel button. curOP is held by reference and shared with the other rows, and onSuccess gets the
// body that ends a sign-in.
WidgetOP::WidgetOP(WindowContext &context, ConfigOP config, QProperty<QString> &curOP,
                   std::function<void(const QJsonObject &)> onSuccess, QWidget *parent)
    : QWidget(parent), m_context(context), m_config(std::move(config)), m_curOP(curOP),
      m_onSuccess(std::move(onSuccess))
{
    setObjectName(QStringLiteral("provider-") + m_config.name);
    setFixedWidth(200);
    QPointer<WindowContext> alive(&context);
    m_openUrl = [alive](const QUrl &url) {
        if (alive)
            alive->globalFfi().dialogManager().openUrl(url);
    };
    // Only set up here; begin starts the timer after the core has been asked to sign in. Each tick
    // starts its own poll, so a slow reply can overlap the next request.
    m_timer.setInterval(kPollInterval);
    connect(&m_timer, &QTimer::timeout, this,
            [this] { startTask(poll(), QStringLiteral("account sign-in poll: ")); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("providerButton"));
    m_button->setFixedSize(200, 36);
    m_button->setFlat(true);
    auto *buttonRow = new QHBoxLayout(m_button);
    buttonRow->setContentsMargins(6, 0, 6, 0);
    buttonRow->setSpacing(0);
    auto *iconBox = new QWidget(m_button);
    iconBox->setFixedWidth(30);
    auto *iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 5, 0);
    auto *icon = new SvgPicture(iconBox);
    icon->setObjectName(QStringLiteral("providerIcon"));
    if (const std::optional<QByteArray> svg = usableProviderSvg(m_config.icon))
        icon->load(*svg);
    else
        icon->load(providerIconAsset(m_config.name));
    icon->setFixedSize(20, 20);
    // The icon and the label lie on top of the button, so both let the mouse through; otherwise a
    // click on them would not reach it.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    iconLayout->addWidget(icon);
    buttonRow->addWidget(iconBox);
    auto *label = new QLabel(translate(context, QStringLiteral("Continue with")) + u' ' +
                                 providerDisplayName(m_config.name),
                             m_button);
    label->setObjectName(QStringLiteral("providerLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setTextFormat(Qt::PlainText);
    // The room is the button's 200 pixels less the 6 at either side and the 30 of the icon box,
    // thus 158, by its height of 36. It has to follow when one of those sizes is changed.
    const ProviderLabel fitted =
        fitProviderLabel(label->text(), label->font(), QSize(200 - 12 - 30, 36));
    label->setFont(fitted.font);
    // A name cut short: the whole label stays in the tooltip.
    if (fitted.cut)
        label->setToolTip(label->text());
    label->setText(fitted.text);
    buttonRow->addWidget(label, 1);
    connect(m_button, &QPushButton::clicked, this, [this] { start(); });
    column->addWidget(m_button);

    auto *status = new QWidget(this);
    status->setObjectName(QStringLiteral("statusLine"));
    auto *statusRow = new QVBoxLayout(status);
    statusRow->setContentsMargins(0, 2, 0, 0);
    m_stateLabel = new QLabel(status);
    m_stateLabel->setObjectName(QStringLiteral("stateText"));
    m_stateLabel->setTextFormat(Qt::PlainText);
    QFont small = m_stateLabel->font();
    small.setPixelSize(textRolePixelSize(TextRole::bodySmall));
    m_stateLabel->setFont(small);
    m_failedLabel = new QLabel(status);
    m_failedLabel->setObjectName(QStringLiteral("failureText"));
    m_failedLabel->setTextFormat(Qt::PlainText);
    m_failedLabel->setWordWrap(true);
    // The theme's error colour: pure red on the dialog's white reads at 4:1 only.
    setTextTone(m_failedLabel, TextTone::error);
    m_stateLabel->setWordWrap(true);
    statusRow->setSpacing(0);
    statusRow->addWidget(m_stateLabel);
    statusRow->addWidget(m_failedLabel);
    column->addWidget(status);
    column->addSpacing(5);
    m_cancel = new QPushButton(translate(context, QStringLiteral("Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("providerCancel"));
    m_cancel->setFlat(true);
    m_cancel->setMaximumHeight(20);
    // In the theme's link colour: the accent reads at 4.4:1 on the light dialog, 4:1 on the
    // dark one.
    QPointer<QPushButton> cancelButton(m_cancel);
    followTheme(m_cancel, [cancelButton](const ThemeData &theme) {
        if (cancelButton)
            cancelButton->setStyleSheet(
                QStringLiteral("QPushButton#providerCancel { background: transparent;"
                               " border: none; padding: 0 6px; color: %1; }")
                    .arg(theme.link.name()));
    });
    QFont cancelFont = m_cancel->font();
    cancelFont.setPixelSize(textRolePixelSize(TextRole::messageBody));
    m_cancel->setFont(cancelFont);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);

    // A change of curOP by another row or by the password login refreshes this row too. The call
    // after it sets the first state, in which the Cancel button and the status line are hidden.
    m_curOPNotifier = m_curOP.addNotifier([this] { refresh(); });
    refresh();
}

WidgetOP::~WidgetOP()
{
    // The dialog goes while this provider's sign-in runs: the core's flow ends with it.
    if (m_timer.isActive() && m_context.hasBind())
        startTask(m_context.bind().mainAccountAuthCancel(),
                  QStringLiteral("mainAccountAuthCancel: "));
}

// Clears what the last attempt left behind. Emptying m_url matters beyond the display: handleReply
// opens a link only while it is empty.
void WidgetOP::resetState()
{
    m_stateMsg.clear();
    m_failedMsg.clear();
    m_url.clear();
}

// The old texts go before curOP changes, since that change already refreshes the rows. The
// explicit refresh covers a second press during this provider's own sign-in, when curOP keeps its
// value and notifies nobody.
void WidgetOP::start()
{
    resetState();
    m_curOP = m_config.name;
    refresh();
    startTask(begin(), QStringLiteral("account sign-in: "));
}

QCoro::Task<> WidgetOP::begin()
{
    QPointer<WidgetOP> self(this);
    // Each start takes a new number, so earlier polls and starts can tell that they are out of
    // date. Polling is stopped until the core has answered the new request.
    const quint64 attempt = ++m_attempt;
    m_timer.stop();
    try {
        co_await m_context.bind().mainAccountAuth(m_config.name, true);
    } catch (const std::exception &e) {
        if (self)
            debugPrint(QStringLiteral("Failed to start the external sign-in: ") + errorText(e));
    }
    // self is tested first because the other two read members. After two quick presses the first
    // call holds 1 while m_attempt is 2 and leaves, so the second alone starts the timer; a cancel
    // or another provider's start ends it here in the same way.
    if (!self || attempt != m_attempt || m_curOP.value() != m_config.name)
        co_return;
    m_timer.start();
}

void WidgetOP::cancel()
{
    m_curOP = QString();
    m_timer.stop();
    // A poll may still be waiting for its reply; the new number makes it drop that reply, even if
    // a new sign-in has started the timer again by then.
    ++m_attempt;
    resetState();
    refresh();
    startTask(m_context.bind().mainAccountAuthCancel(), QStringLiteral("mainAccountAuthCancel: "));
}

// Asks the core once for the state of the sign-in. A request that fails is passed over without a
// message, as the next tick asks again.
QCoro::Task<> WidgetOP::poll()
{
    QPointer<WidgetOP> self(this);
    const quint64 attempt = m_attempt;
    QString reply;
    try {
        reply = co_await m_context.bind().mainAccountAuthResult();
    } catch (const std::exception &) {
        co_return;
    }
    // Replies after the attempt ended are dropped.
    if (!self || attempt != m_attempt || !m_timer.isActive())
        co_return;
    handleReply(reply);
}

// Takes one reply of the core as JSON. Without both "state_msg" and "failed_msg" as strings it is
// ignored as a whole; "url", "url_launched" and "auth_body" may be missing.
void WidgetOP::handleReply(const QString &reply)
{
    if (reply.isEmpty())
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    const QJsonObject object = doc.object();
    const QJsonValue state = object.value(QStringLiteral("state_msg"));
    const QJsonValue failed = object.value(QStringLiteral("failed_msg"));
    if (!doc.isObject() || !state.isString() || !failed.isString())
        return;
    const QJsonValue url = object.value(QStringLiteral("url"));
    // A link is dealt with once per attempt, although each poll may repeat it. m_url is filled
    // even if the core has opened the page already or the scheme was refused, so later replies do
    // not try again.
    if (m_url.isEmpty() && url.isString() && !url.toString().isEmpty()) {
        const QUrl link(url.toString());
        const bool launched = object.value(QStringLiteral("url_launched")).toBool(false);
        const QString scheme = link.scheme().toLower();
        // Only a web page is opened: a link of any other scheme could start a program.
        if (!launched && (scheme == u"http" || scheme == u"https") && m_openUrl)
            m_openUrl(link);
        m_url = url.toString();
    }
    // The body is taken whenever it comes, also with texts unchanged since the last reply.
    const QJsonValue body = object.value(QStringLiteral("auth_body"));
    if (body.isObject()) {
        // The timer and curOP are settled before the callback, which closes the login dialog and
        // may destroy this row with it; the QPointer tells whether members may still be touched
        // afterwards.
        m_timer.stop();
        m_curOP = QString();
        QPointer<WidgetOP> self(this);
        if (m_onSuccess)
            m_onSuccess(body.toObject());
        if (!self)
            return;
    }
    // Most polls bring nothing new; leaving here spares the row a new style sheet and layout on
    // each tick.
    if (state.toString() == m_stateMsg && failed.toString() == m_failedMsg)
        return;
    m_stateMsg = state.toString();
    m_failedMsg = failed.toString();
    // A failure ends the sign-in. The text is stored before curOP is emptied, because that change
    // refreshes the row at once; with an empty curOP refresh keeps the failure in view.
    if (!m_failedMsg.isEmpty()) {
        m_curOP = QString();
        m_timer.stop();
    }
    refresh();
}

// Draws the row from curOP and the two texts. With an empty curOP it is enabled without Cancel,
// with its own name it is enabled and shows Cancel, and with another name it is grey and disabled.
void WidgetOP::refresh()
{
    const QString op = m_curOP.value();
    const bool mine = op == m_config.name;
    // Another provider's sign-in hides this row's old failure.
    if (!op.isEmpty() && !mine)
        m_failedMsg.clear();
    const bool enabled = op.isEmpty() || mine;
    m_button->setEnabled(enabled);
    // The provider's colour is derived from its name, at alpha 127 of 255, about half opaque; a
    // disabled button gets a grey of the same opacity.
    const QColor background =
        enabled ? str2color(m_config.name, 127) : QColor(0x9E, 0x9E, 0x9E, 127);
    m_button->setStyleSheet(QStringLiteral("QPushButton#providerButton { background: %1;"
                                           " border: none; border-radius: 4px; }")
                                .arg(background.name(QColor::HexArgb)));
    m_stateLabel->setText(m_stateMsg.isEmpty() ? QString() : m_stateMsg + QStringLiteral("  "));
    m_failedLabel->setText(m_failedMsg);
    m_stateLabel->setVisible(!m_stateMsg.isEmpty());
    m_failedLabel->setVisible(!m_failedMsg.isEmpty());
    // Wrapped texts in a column of fixed width: their height is given, so that the row grows
    // with them instead of laying them over the button.
    for (QLabel *label : {m_stateLabel, m_failedLabel})
        label->setFixedHeight(
            label->text().isEmpty() ? 0 : label->heightForWidth(width() > 0 ? width() : 200));
    // The status line as a whole is hidden unless this sign-in runs or has failed. After a failure
    // curOP is empty and mine is false, so the failure text alone keeps the line shown.
    m_stateLabel->parentWidget()->setVisible(!m_failedMsg.isEmpty() || mine);
    m_cancel->setVisible(mine);
    updateGeometry();
}

// Stacks one row for each provider in the order given. The rows share curOP, which is what keeps
// them from running side by side, and each gets its own copy of onSuccess.
LoginWidgetOP::LoginWidgetOP(WindowContext &context, const QList<ConfigOP> &ops,
                             QProperty<QString> &curOP,
                             std::function<void(const QJsonObject &)> onSuccess, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginWidgetOP"));
    setFixedWidth(200);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    for (qsizetype i = 0; i < ops.size(); ++i) {
        auto *row = new WidgetOP(context, ops[i], curOP, onSuccess, this);
        m_rows.append(row);
        column->addWidget(row);
        // Lines are drawn between rows and not after the last: three providers get two lines, a
        // single one none.
        if (i + 1 < ops.size()) {
            auto *divider = new ThemeLine(Qt::Horizontal, this);
            divider->setContentsMargins(5, 0, 5, 0);
            column->addWidget(divider);
        }
    }
}

} // namespace kv
