/*
 * Shows the message boxes and forms a remote session needs around elevation, waiting for
 * acceptance and choosing a Windows session, and routes requests for session dialogs to the
 * function that shows them. registerSessionDialogs puts a handler in the window's registry that
 * picks the dialog by the request's kind; a dialog is a builder run by the OverlayDialogManager,
 * with a DialogScope to close it. The elevation dialogs lead into each other: a blocked or failed
 * message opens the request form, whose submit sends the request over the bridge and opens the
 * wait message. These are shown under tags made of session and name, so the blocked message can
 * tell that a form or wait is already up.
 */
#include "views/session/elevation_dialogs.h"
#include "models/window/theme.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/file_transfer_dialogs.h"
#include "views/session/session_dialog_parts.h"
#include "views/session/session_login_dialogs.h"
#include "views/session/session_window_dialogs.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kv {

namespace {

// Starts the manager's show task and returns without waiting for it, so callers go on while the
// dialog is open and its result is dropped. The text is the prefix for reporting a failure.
void showTagged(OverlayDialogManager &manager, DialogBuilder builder, const QString &tag)
{
    startTask(manager.show(std::move(builder), tag), QStringLiteral("Failed to show the dialog: "));
}

// A message-box body with its buttons; Enter and Escape as given (none when empty).
CustomAlertDialog *messageFrame(OverlayDialogManager &manager, const QString &type,
                                const QString &title, const QString &text, QList<QWidget *> actions,
                                std::function<void()> onSubmit, std::function<void()> onCancel,
                                const QString &name)
{
    CustomAlertDialog::Fields frame;
    frame.content = msgboxContent(manager, type, title, text);
    frame.actions = std::move(actions);
    frame.onSubmit = std::move(onSubmit);
    frame.onCancel = std::move(onCancel);
    return dialogFrame(std::move(frame), name);
}

// The request form's widgets and its submit logic. The button and key handlers hold a bare pointer
// to this object, so it has to live as long as the dialog frame that carries them.
class RequestElevationState : public QObject {
public:
    RequestElevationState(WindowContext &context, OverlayDialogManager &manager, QUuid sessionId,
                          DialogScope scope)
        : m_context(context), m_manager(&manager), m_sessionId(sessionId), m_scope(std::move(scope))
    {}

    // Makes the form and fills the widget pointers that submit() reads, so it has to run before
    // any submit. The widget returned has no parent yet; the caller hands it to the frame as
    // content.
    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        m_direct = new QRadioButton(
            translate(m_context, QStringLiteral("Ask the remote user for authentication")));
        m_direct->setObjectName(QStringLiteral("askRemoteUser"));
        m_direct->setChecked(true);
        column->addWidget(m_direct);
        auto *hint = new QLabel(translate(
            m_context, QStringLiteral("Choose this if the remote account is administrator")));
        hint->setWordWrap(true);
        hint->setContentsMargins(24, 0, 0, 0);
        setTextRole(hint, TextRole::bodySmall);
        setTextTone(hint, TextTone::hint);
        column->addWidget(hint);
        // Both radio buttons end up under the same parent widget, which is what makes Qt uncheck
        // one when the other is checked. Moving one into another container would let both be on.
        m_logon = new QRadioButton(translate(
            m_context, QStringLiteral("Transmit the username and password of administrator")));
        m_logon->setObjectName(QStringLiteral("logon"));
        column->addWidget(m_logon);

        m_logonBlock = new QWidget;
        auto *block = new QVBoxLayout(m_logonBlock);
        block->setContentsMargins(0, 4, 0, 0);
        auto *info = new QFrame;
        info->setObjectName(QStringLiteral("uacTip"));
        const ThemeData &theme = themeOf(m_scope.context);
        // QLabel is itself a QFrame, so the rule names the object: a plain QFrame selector would
        // draw the border around the labels inside too. The name in the selector has to match the
        // one set above.
        info->setStyleSheet(
            QStringLiteral("QFrame#uacTip { border: 1px solid %1; border-radius: 6px;"
                           " background: %2; }")
                .arg(theme.dialogBorder.name(), theme.cardBackground.name()));
        auto *infoRow = new QHBoxLayout(info);
        infoRow->addWidget(sessionGlyphLabel(SessionGlyph::info, theme.icon, 18), 0, Qt::AlignTop);
        auto *tip = new QLabel(translate(m_context, QStringLiteral("still_click_uac_tip")));
        tip->setWordWrap(true);
        setTextRole(tip, TextRole::bodySmall);
        tip->setStyleSheet(QStringLiteral("border: none; background: none;"));
        infoRow->addWidget(tip, 1);
        block->addWidget(info);
        DialogTextField::Fields user;
        user.title = translate(m_context, QStringLiteral("Username"));
        user.hintText = translate(m_context, QStringLiteral("elevation_username_tip"));
        user.prefixIcon = sessionGlyphIcon(SessionGlyph::account, theme.icon);
        m_username = new DialogTextField(std::move(user));
        m_username->setObjectName(QStringLiteral("usernameField"));
        block->addWidget(m_username);
        PasswordWidget::Fields pw;
        pw.autoFocus = false;
        m_password = new PasswordWidget(m_context, pw);
        m_password->setObjectName(QStringLiteral("passwordField"));
        block->addWidget(m_password);
        column->addWidget(m_logonBlock);
        // Hidden explicitly, so it stays hidden when the dialog is shown. This matches the start
        // state, in which the direct choice is checked and no toggled signal has come from the
        // logon button.
        m_logonBlock->setVisible(false);
        // The signal comes for checking and unchecking alike, so going back to the direct choice
        // hides the block again. The typed text stays in the fields and submit() ignores it then.
        connect(m_logon, &QRadioButton::toggled, this, [this](bool on) {
            m_logonBlock->setVisible(on);
            m_scope.setState();
        });
        return content;
    }

    // Checks the input, sends the request and swaps the form for the wait message. With logon
    // chosen, an empty user name is reported before an empty password, and either one returns
    // early with the form still open and nothing sent.
    void submit()
    {
        // The pointer turns null once the manager is destroyed; nothing is sent then, since the
        // wait message could not be shown either.
        if (!m_manager)
            return;
        KalvenorImpl &bind = m_context.bind();
        if (m_logon->isChecked()) {
            const QString user = m_username->text();
            const QString password = m_password->text();
            if (user.isEmpty()) {
                m_username->setErrorText(translate(m_context, QStringLiteral("Empty Username")));
                m_scope.setState();
                return;
            }
            if (password.isEmpty()) {
                m_password->setErrorText(translate(m_context, QStringLiteral("Empty Password")));
                m_scope.setState();
                return;
            }
            // Sent exactly as typed: blanks may belong to an account's name or password.
            startTask(bind.sessionElevateWithLogon(m_sessionId, user, password),
                      QStringLiteral("Failed to request elevation: "));
        } else {
            startTask(bind.sessionElevateDirect(m_sessionId),
                      QStringLiteral("Failed to request elevation: "));
        }
        // Copied to locals because closing the dialog may take this object with it; after the
        // close no member may be touched.
        OverlayDialogManager *manager = m_manager;
        const QUuid session = m_sessionId;
        m_scope.close(QVariant());
        showWaitUacDialog(session, *manager, QStringLiteral("wait-uac"));
    }

private:
    WindowContext &m_context;
    QPointer<OverlayDialogManager> m_manager;
    QUuid m_sessionId;
    DialogScope m_scope;
    // Null until build() has run. Only m_logon is asked for the choice later; m_direct is simply
    // its opposite.
    QRadioButton *m_direct = nullptr;
    QRadioButton *m_logon = nullptr;
    QWidget *m_logonBlock = nullptr;
    DialogTextField *m_username = nullptr;
    PasswordWidget *m_password = nullptr;
};

} // namespace

// Joins the session's id and a name, as in an id followed by "-wait-uac", so the same dialog of
// two sessions gets two tags. Lookups have to use the very name the dialog was shown under.
QString sessionDialogTag(const QUuid &sessionId, const QString &name)
{
    return sessionId.toString(QUuid::WithoutBraces) + u'-' + name;
}

// Clears the manager's open dialogs, then shows the form. OK and Enter both run submit(), Cancel
// and Escape both close without sending anything.
void showRequestElevationDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    showTagged(
        dialogManager,
        [&context, dm, sessionId](const DialogScope &scope) -> QWidget * {
            // The builder captures the session id by value, so the caller's reference need not
            // outlive this call; the context and manager are captured by address and must still
            // exist when it runs.
            auto *state = new RequestElevationState(context, *dm, sessionId, scope);
            CustomAlertDialog::Fields frame;
            frame.title = dialogTitle(context, QStringLiteral("Request Elevation"));
            frame.content = state->build();
            const auto close = [scope] { scope.close(QVariant()); };
            frame.actions = {sessionCancelButton(context, close),
                             sessionOkButton(context, [state] { state->submit(); })};
            frame.onSubmit = [state] { state->submit(); };
            frame.onCancel = close;
            return dialogFrame(std::move(frame), QStringLiteral("requestElevationDialog"), state);
        },
        sessionDialogTag(sessionId, QStringLiteral("request-elevation")));
}

// Tells the user to wait for the remote side's answer. The OK button only closes the message and
// does not withdraw the request; Enter and Escape have no handler here.
void showWaitUacDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                       const QString &type)
{
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    showTagged(
        dialogManager,
        [&context, dm, type](const DialogScope &scope) -> QWidget * {
            const auto close = [scope] { scope.close(QVariant()); };
            return messageFrame(
                *dm, type, QStringLiteral("Wait"), QStringLiteral("wait_accept_uac_tip"),
                {sessionOkButton(context, close)}, {}, {}, QStringLiteral("waitUacDialog"));
        },
        sessionDialogTag(sessionId, QStringLiteral("wait-uac")));
}

// Shows a failed elevation on top of what is open, without dismissing it first. Retry closes this
// message and starts over with an empty request form.
void showElevationError(const QUuid &sessionId, const QString &type, const QString &title,
                        const QString &text, OverlayDialogManager &dialogManager)
{
    WindowContext &context = dialogManager.context();
    QPointer<OverlayDialogManager> manager(&dialogManager);
    showTagged(
        dialogManager,
        [&context, manager, sessionId, type, title, text](const DialogScope &scope) -> QWidget * {
            const auto close = [scope] { scope.close(QVariant()); };
            // The manager is checked again here, as the user may press the button long after the
            // message was built.
            const auto retry = [scope, manager, sessionId] {
                scope.close(QVariant());
                if (manager)
                    showRequestElevationDialog(sessionId, *manager);
            };
            QList<QWidget *> actions = {
                namedButton(context, QStringLiteral("Cancel"), close, true)};
            // Compared with the text as it came in, before any translation, so the match is exact
            // and case sensitive. With that text no Retry button is added and Cancel stands alone.
            if (text != u"No permission")
                actions << namedButton(context, QStringLiteral("Retry"), retry, false);
            return messageFrame(*manager, type, title, text, actions, retry, close,
                                QStringLiteral("elevationErrorDialog"));
        },
        sessionDialogTag(sessionId, type));
}

// Offers to wait or to request elevation when the remote side is blocked. Enter requests, Escape
// waits, and waiting just closes the message.
void showOnBlockDialog(const QUuid &sessionId, const QString &type, const QString &title,
                       const QString &text, OverlayDialogManager &dialogManager)
{
    // A request form or wait message of this same session means the user is already dealing with
    // the block, so a new message would only get in the way. Another session's dialogs have other
    // tags and do not count.
    if (dialogManager.existing(sessionDialogTag(sessionId, QStringLiteral("wait-uac"))) ||
        dialogManager.existing(sessionDialogTag(sessionId, QStringLiteral("request-elevation"))))
        return;
    WindowContext &context = dialogManager.context();
    QPointer<OverlayDialogManager> manager(&dialogManager);
    // The two parts are translated one by one and then joined. A type containing "uac" in lower
    // case, such as "on-uac", puts the tip on the next line; other types leave a blank line
    // between.
    const QString body =
        translate(context, text) +
        (type.contains(QStringLiteral("uac")) ? QStringLiteral("\n") : QStringLiteral("\n\n")) +
        translate(context, QStringLiteral("request_elevation_tip"));
    showTagged(
        dialogManager,
        [&context, manager, sessionId, type, title, body](const DialogScope &scope) -> QWidget * {
            const auto wait = [scope] { scope.close(QVariant()); };
            const auto request = [scope, manager, sessionId] {
                scope.close(QVariant());
                if (manager)
                    showRequestElevationDialog(sessionId, *manager);
            };
            return messageFrame(
                *manager, type, title, body,
                {namedButton(context, QStringLiteral("Wait"), wait, true),
                 namedButton(context, QStringLiteral("Request Elevation"), request, false)},
                request, wait, QStringLiteral("onBlockDialog"));
        },
        sessionDialogTag(sessionId, type));
}

// Shown while the remote side has yet to accept. It has no tag, so it cannot be found through
// existing(), and Enter does nothing.
void showWaitAcceptDialog(const QString &type, const QString &title, const QString &text,
                          OverlayDialogManager &dialogManager)
{
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    openDialog(dialogManager, [&context, dm, type, title, text](const DialogScope &) -> QWidget * {
        // Cancel and Escape end the connection rather than just close the dialog. The guarded
        // pointer makes a late press do nothing once the window's context is gone.
        QPointer<WindowContext> alive(&context);
        const auto cancel = [alive] {
            if (alive)
                closeConnection(*alive);
        };
        return messageFrame(*dm, type, title, text,
                            {namedButton(context, QStringLiteral("Cancel"), cancel, true)}, {},
                            cancel, QStringLiteral("waitAcceptDialog"));
    });
}

// Lets the user pick one of the sessions in a JSON list such as [{"sid":"1","name":"Console"}],
// which gives one entry "Console" carrying "1".
void showWindowsSessionsDialog(const QString &title, const QString &text,
                               OverlayDialogManager &dialogManager, const QUuid &sessionId,
                               const QString &sessionsJson)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(sessionsJson.toUtf8(), &error);
    // Only logs: a document that failed to parse or is no list yields an empty array below, so the
    // function then ends at the check for no sessions.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        debugPrint(QStringLiteral("Failed to decode the Windows sessions: ") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not a list")));
    QStringList sids, names;
    // Each item adds to both lists, which keeps a name and its sid at the same index. A missing or
    // non-string value becomes an empty string, so a sid sent as a JSON number would be lost.
    for (const QJsonValue &item : doc.array()) {
        const QJsonObject session = item.toObject();
        sids << session.value(QStringLiteral("sid")).toString();
        names << session.value(QStringLiteral("name")).toString();
    }
    // Comes before dismissAll, so a bad or empty list leaves the open dialogs alone. It also
    // guarantees the first() further down an element.
    if (sids.isEmpty())
        return;
    dialogManager.dismissAll();
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    openDialog(
        dialogManager,
        [&context, dm, sessionId, title, text, sids, names](const DialogScope &scope) -> QWidget * {
            auto *choice = new QComboBox;
            choice->setObjectName(QStringLiteral("sessionChoice"));
            choice->setMinimumHeight(42);
            for (qsizetype i = 0; i < sids.size(); ++i)
                choice->addItem(names.at(i), sids.at(i));
            choice->setCurrentIndex(0);
            QPointer<QComboBox> chosen(choice);
            // Reads the sid stored with the selected entry, not its name, since names may repeat.
            // If the box is already gone the first session is sent, the one preselected above. The
            // choice is read and sent before the close, which may destroy the box.
            const auto connect = [scope, &context, sessionId, chosen, first = sids.first()] {
                const QString sid = chosen ? chosen->currentData().toString() : first;
                startTask(context.bind().sessionSendSelectedSessionId(sessionId, sid),
                          QStringLiteral("Failed to send the chosen session: "));
                scope.close(QVariant());
            };
            CustomAlertDialog::Fields frame;
            frame.content = msgboxContent(*dm, QString(), title, text);
            // The box sits in the row of actions, next to the Connect button, rather than in the
            // message body.
            frame.actions = {choice,
                             namedButton(context, QStringLiteral("Connect"), connect, false)};
            // Only Connect (or the manager) closes it; Escape is swallowed by the frame.
            return dialogFrame(std::move(frame), QStringLiteral("windowsSessionsDialog"));
        });
}

// Only puts the question to the user; this function does not end the connection itself.
void clientClose(const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    msgBox(sessionId, QStringLiteral("info"), QStringLiteral("Close"),
           QStringLiteral("Are you sure to close the connection?"), QString(), dialogManager);
}

// Makes the session dialogs reachable through the window's registry, then registers the file
// dialogs and session views with the same context.
void registerSessionDialogs(WindowContext &context)
{
    auto dialogs = std::make_shared<SessionDialogs>();
    // Captures nothing: the window is found through the request's manager. False means there was
    // no manager to show on.
    dialogs->show = [](const SessionDialogRequest &request) {
        if (!request.dialogManager)
            return false;
        OverlayDialogManager &dm = *request.dialogManager;
        const QUuid &id = request.sessionId;
        using Kind = SessionDialogRequest::Kind;
        // There is no default branch, so a kind added to the enum needs its own case here; without
        // one nothing is shown and the result is still true.
        switch (request.kind) {
        case Kind::wrongPassword:
            wrongPasswordDialog(id, dm, request.type, request.title, request.text);
            break;
        case Kind::enter2Fa:
            enter2FaDialog(id, dm);
            break;
        case Kind::enterPassword:
            enterPasswordDialog(id, dm);
            break;
        case Kind::userLogin:
            enterUserLoginDialog(id, dm, request.tipKey, request.canRemember);
            break;
        case Kind::userLoginAndPassword:
            enterUserLoginAndPasswordDialog(id, dm, request.tipKey, request.canRemember);
            break;
        case Kind::waitAccept:
            showWaitAcceptDialog(request.type, request.title, request.text, dm);
            break;
        case Kind::onBlock:
            showOnBlockDialog(id, request.type, request.title, request.text, dm);
            break;
        case Kind::waitUac:
            showWaitUacDialog(id, dm, request.type);
            break;
        case Kind::elevationError:
            showElevationError(id, request.type, request.title, request.text, dm);
            break;
        case Kind::windowsSessions:
            showWindowsSessionsDialog(request.title, request.text, dm, id, request.windowsSessions);
            break;
        }
        // True says the request was taken, not that a dialog appeared: the blocked message may
        // hold back, and an empty session list shows nothing.
        return true;
    };
    context.registry().put(std::move(dialogs), {}, true);
    registerFileDialogs(context);
    registerSessionViews(context);
}

} // namespace kv
