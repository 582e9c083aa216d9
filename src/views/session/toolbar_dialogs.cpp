/*
 * Builds the dialogs behind a session's toolbar: image quality, trackpad speed, note, OS password
 * and account, restart and switching sides. The public functions at the end either build a dialog
 * directly or start a coroutine that first reads stored options over the bridge. A dialog's
 * buttons work on values shared with its controls and start further coroutines that store or send
 * the result. Session, window or manager may disappear during any wait, so the coroutines hold
 * them in QPointers and test these again after a co_await before using them.
 */
#include "views/session/toolbar_dialogs.h"

#include "generated_bridge.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/peer_info.h"
#include "models/session/shared_state.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/drawn_icons.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/remote_input.h"
#include "views/session/session_dialog_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace kv {

// ---------------------------------------------------------------------------------------
// Custom image quality

namespace {

// What the image-quality dialog has sent; shared by its controls and their pending sends.
struct ImageQualityState {
    // Weak, because a send still waiting on the bridge can outlive the window; setCustomValues
    // stops as soon as this is null.
    QPointer<WindowContext> context;
    QUuid sessionId;
    // Start values read when the dialog opens. Later changes are not written back here; they go
    // straight to setCustomValues as arguments.
    double quality = 50;
    double fps = 30;
    // When false, the frame rate start value is not sent along with the quality.
    bool fpsShown = true;
    bool qualitySent = false;
    bool fpsSent = false;
};
using ImageQualityStatePtr = std::shared_ptr<ImageQualityState>;

// Sends the changed value; the first change also fixes the other one at its start value.
QCoro::Task<> setCustomValues(ImageQualityStatePtr self, std::optional<double> quality,
                              std::optional<double> fps)
{
    debugPrint(QStringLiteral("setCustomValues quality:") +
               (quality ? QString::number(*quality) : QStringLiteral("null")) +
               QStringLiteral(", fps:") + (fps ? QString::number(*fps) : QStringLiteral("null")));
    // Checked on entry and after each wait but the last, since the reference taken below is only
    // usable while the window exists.
    if (!self->context)
        co_return;
    KalvenorImpl &bind = self->context->bind();
    const QUuid session = self->sessionId;
    if (quality) {
        // Set before the wait, not after it: a second change arriving while this send is pending
        // must already see the quality as sent, or it would send the start value over the new one.
        self->qualitySent = true;
        co_await bind.sessionSetCustomImageQuality(session, int32_t(*quality));
        if (!self->context)
            co_return;
    }
    if (fps) {
        self->fpsSent = true;
        co_await bind.sessionSetCustomFps(session, int32_t(*fps));
        if (!self->context)
            co_return;
    }
    // Example: the dialog opens with quality 50 and fps 30 and the user first moves fps to 60. The
    // code above sends fps 60, this step sends quality 50, and the next one is skipped because
    // fpsSent is set.
    if (!self->qualitySent) {
        self->qualitySent = true;
        co_await bind.sessionSetCustomImageQuality(session, int32_t(self->quality));
        if (!self->context)
            co_return;
    }
    if (self->fpsShown && !self->fpsSent) {
        self->fpsSent = true;
        co_await bind.sessionSetCustomFps(session, int32_t(self->fps));
    }
}

// Close sends what the dialog has not sent yet, then the session's dialogs go.
QCoro::Task<> closeImageQuality(ImageQualityStatePtr self, QPointer<OverlayDialogManager> manager)
{
    // With neither value given, only the start values not yet sent go out. If the user changed
    // something before, both flags may already be set and this sends nothing. Waiting here keeps
    // the dialogs up until the sends are through.
    co_await setCustomValues(self, std::nullopt, std::nullopt);
    if (manager)
        manager->dismissAll();
}

// True only for a connection through the public server that is not direct. A failing query counts
// as false, so an error alone does not restrict the controls.
QCoro::Task<bool> publicServerRelay(WindowContext &context, bool direct)
{
    try {
        co_return (co_await context.bind().mainIsUsingPublicServer()) && !direct;
    } catch (const std::exception &) {
        co_return false;
    }
}

// Collects everything the controls depend on before it builds a widget: connection type, peer
// version, stored quality and stored frame rate. The session is checked again after each wait, and
// the dialog is simply not shown once it is gone.
QCoro::Task<> openImageQuality(QPointer<FFI> ffi, QUuid sessionId, QString peerId)
{
    if (!ffi)
        co_return;
    WindowContext &context = ffi->context();
    KalvenorImpl &bind = context.bind();
    bool direct = false;
    if (auto *type = context.registry().find<ConnectionTypeState>(ConnectionTypeState::tag(peerId)))
        direct = type->value.direct.value().isEmpty();
    const QString version = ffi->ffiModel().peerInfo().version;
    const bool relayedFps = co_await publicServerRelay(context, direct);
    if (!ffi)
        co_return;
    // The frame rate slider is left out on a public relay or when the peer's version compares
    // below 1.2.0; a peer at 1.1.9 would not get it, one at 1.2.0 would.
    const bool hideFps = relayedFps || versionCmp(context, version, QStringLiteral("1.2.0")) < 0;
    const bool relayedQuality = co_await publicServerRelay(context, direct);
    if (!ffi)
        co_return;
    // The same test with a later version limit decides whether the extended quality range is
    // offered, so a peer at 1.2.1 can have the frame rate slider but not the larger range.
    const bool withholdMore =
        relayedQuality || versionCmp(context, version, QStringLiteral("1.2.2")) < 0;
    // Stays at 50 when nothing is stored, the stored list is empty or the read throws. Of a longer
    // list only the first entry counts.
    double quality = 50;
    try {
        const std::optional<QList<int>> stored =
            co_await bind.sessionGetCustomImageQuality(sessionId);
        if (stored && !stored->isEmpty())
            quality = stored->first();
    } catch (const std::exception &) {
    }
    if (!ffi)
        co_return;
    // The upper limit follows what the widget may show. A stored 1500 is kept with the extended
    // range, but falls back to 50, not to 100, when that range is withheld.
    if (quality < 10 || quality > (withholdMore ? 100 : 2000))
        quality = 50;
    double fps = 30;
    try {
        const std::optional<QString> stored =
            co_await bind.sessionGetOption(sessionId, QStringLiteral("custom-fps"));
        bool ok = false;
        const double parsed = stored ? stored->toDouble(&ok) : 0;
        if (ok)
            fps = parsed;
    } catch (const std::exception &) {
    }
    if (!ffi)
        co_return;
    // Values outside 5..120 are replaced by the default instead of being clamped: 240 becomes 30.
    if (fps < 5 || fps > 120)
        fps = 30;

    OverlayDialogManager &dm = ffi->dialogManager();
    QPointer<OverlayDialogManager> manager(&dm);
    // One state object is shared by both sliders and the Close button, so each sees what the
    // others have already sent. The lambdas keep it alive beyond the dialog while a send is
    // pending.
    auto self = std::make_shared<ImageQualityState>();
    self->context = &context;
    self->sessionId = sessionId;
    self->quality = quality;
    self->fps = fps;
    self->fpsShown = !hideFps;
    CustomImageQualityWidget::Fields fields;
    fields.setFps = [self](double value) {
        startTask(setCustomValues(self, std::nullopt, value),
                  QStringLiteral("Failed to set the frame rate: "));
    };
    fields.setQuality = [self](double value) {
        startTask(setCustomValues(self, value, std::nullopt),
                  QStringLiteral("Failed to set the image quality: "));
    };
    fields.showFps = !hideFps;
    fields.showMoreQuality = !withholdMore;
    fields.fps = fps;
    fields.quality = quality;
    auto *content = new CustomImageQualityWidget(context, std::move(fields));
    content->setObjectName(QStringLiteral("customImageQuality"));
    // Nothing follows the dialog here: its Close does the rest.
    startTask(msgBoxCommon(dm, QStringLiteral("Custom Image Quality"), content,
                           [&context, self, manager](std::function<void()>) {
                               // The callback that msgBoxCommon passes in is ignored. Close runs
                               // closeImageQuality instead, which dismisses the dialogs after its
                               // sends.
                               return QList<QWidget *>{namedButton(
                                   context, QStringLiteral("Close"),
                                   [self, manager] {
                                       startTask(closeImageQuality(self, manager),
                                                 QStringLiteral("Failed to set the quality: "));
                                   },
                                   false)};
                           }),
              QStringLiteral("Failed to show the image quality: "));
}

// ---------------------------------------------------------------------------------------
// The audit note's field: Return breaks the line, Escape closes; keypad Enter submits.

class NoteKeys : public QObject {
public:
    // The field is the parent, so the filter is destroyed with it and Qt then drops it from the
    // application. That is what keeps the raw m_field pointer valid for as long as events arrive.
    NoteKeys(QPlainTextEdit *field, std::function<void()> close)
        : QObject(field), m_field(field), m_close(std::move(close))
    {
        // Installed after the dialog frame's filter, so it sees the keys first.
        qApp->installEventFilter(this);
    }

protected:
    // Sees the events of the whole application, so it first narrows them to key events on this
    // field. Returning true ends the delivery: neither the field nor a filter installed earlier
    // gets the key.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        // The text edit is a scroll area whose viewport is a widget of its own, so both are
        // accepted as the target.
        if (watched != m_field && watched != m_field->viewport())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Key_Return is the main key; the keypad sends Key_Enter, which passes through here
        // untouched.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Escape)
            return false;
        if (type == QEvent::ShortcutOverride) {
            // Accepting the override tells Qt to deliver the key as a normal key press instead of
            // triggering a shortcut. The press then comes back here and is handled below.
            event->accept();
            return true;
        }
        if (type == QEvent::KeyPress) {
            if (key->key() == Qt::Key_Return) {
                QTextCursor cursor = m_field->textCursor();
                // The break goes in at the lower end of the selection, and the selected text
                // stays. With the anchor at 8 and the cursor at 3, base is 3; setPosition also
                // moves the anchor, so insertText replaces nothing.
                const int base = qMin(cursor.anchor(), cursor.position());
                cursor.setPosition(base);
                cursor.insertText(QStringLiteral("\n"));
                m_field->setTextCursor(cursor);
            } else {
                // As a child of the field this object goes too, and m_close with it. The local
                // copy keeps the callable alive while it runs, and no member may be touched
                // afterwards.
                auto close = m_close; // the call deletes the field
                close();
            }
        }
        // Releases are swallowed as well, so that no other handler sees half of a key stroke.
        return true;
    }

private:
    QPlainTextEdit *m_field;
    std::function<void()> m_close;
};

// Counted in QString units (UTF-16), so a character outside the basic plane, such as most emoji,
// takes two.
constexpr int kNoteMaxLength = 256;

// ---------------------------------------------------------------------------------------
// OS password and account

QCoro::Task<QString> peerOption(WindowContext &context, QUuid sessionId, QString name,
                                std::optional<QString> *raw = nullptr)
{
    // Gives an empty string for a missing option and for a failed read alike. A caller that must
    // tell missing from empty passes raw; it is written only after a successful read and keeps its
    // old value if the call throws.
    try {
        const std::optional<QString> value =
            co_await context.bind().sessionGetOption(sessionId, name);
        if (raw)
            *raw = value;
        co_return value.value_or(QString());
    } catch (const std::exception &) {
        co_return QString();
    }
}

QWidget *passwordTitle(WindowContext &context, const QString &key)
{
    auto *lock = new QLabel;
    lock->setPixmap(lockIcon(QColor(0xFF0071FFu)).pixmap(22, 22));
    return sessionIconTitle(context, lock, key);
}

QCoro::Task<> openOsPassword(QPointer<OverlayDialogManager> manager, QUuid sessionId, bool login,
                             std::optional<QString> stored, std::function<void()> onClosed)
{
    if (!manager)
        co_return;
    WindowContext &context = manager->context();
    QString password;
    // An engaged but empty value counts as known and skips the lookup; only nullopt makes the
    // dialog read the option itself.
    if (stored) {
        password = *stored;
    } else {
        password = co_await peerOption(context, sessionId, QStringLiteral("os-password"));
        if (!manager)
            co_return;
    }
    std::optional<QString> autoLoginRaw;
    co_await peerOption(context, sessionId, QStringLiteral("auto-login"), &autoLoginRaw);
    if (!manager)
        co_return;
    // On by default: a missing option or a failed read leaves the raw value unset and ticks the
    // box. Only an option stored as empty, which is what submit writes for an unticked box, turns
    // it off.
    const bool autoLogin = !(autoLoginRaw && autoLoginRaw->isEmpty());
    openDialog(
        *manager,
        [&context, sessionId, login, password, autoLogin,
         onClosed](const DialogScope &scope) -> QWidget * {
            // Shared, because the check box handler and submit each hold their own copy of the
            // captures; a plain bool would not carry the change from one to the other.
            auto flag = std::make_shared<bool>(autoLogin);
            // Used for OK and Cancel alike, so onClosed runs after either and does not say which
            // it was. The dialog is closed before the callback, which may be empty.
            auto closeWithCallback = [scope, onClosed] {
                scope.close(QVariant());
                if (onClosed)
                    onClosed();
            };
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            auto *field = new PasswordWidget(context, {});
            field->setObjectName(QStringLiteral("passwordField"));
            prefillStoredSecret(field, password);
            column->addWidget(field);
            QCheckBox *box = sessionCheckLine(translate(context, QStringLiteral("Auto Login")),
                                              autoLogin, [flag, scope](bool value) {
                                                  *flag = value;
                                                  scope.setState();
                                              });
            box->setObjectName(QStringLiteral("autoLogin"));
            column->addWidget(box);
            // Weak, so a submit that runs after the field is gone reads an empty string instead of
            // a dangling pointer.
            QPointer<PasswordWidget> typed(field);
            auto submit = [&context, sessionId, login, flag, typed, closeWithCallback] {
                const QString value = typed ? typed->text().trimmed() : QString();
                KalvenorImpl &bind = context.bind();
                // Both options are stored on every OK, including an emptied password, which
                // overwrites the old one. The calls are started without waiting, so the dialog
                // closes before their outcome is known.
                startTask(bind.sessionPeerOption(sessionId, QStringLiteral("os-password"), value),
                          QStringLiteral("Failed to store the OS password: "));
                startTask(bind.sessionPeerOption(sessionId, QStringLiteral("auto-login"),
                                                 *flag ? QStringLiteral("Y") : QString()),
                          QStringLiteral("Failed to store the auto login: "));
                // Typing the password on the peer needs both a non-empty value and a caller that
                // asked for login; otherwise OK only stores it.
                if (!value.isEmpty() && login)
                    startTask(bind.sessionInputOsPassword(sessionId, value),
                              QStringLiteral("Failed to type the OS password: "));
                closeWithCallback();
            };
            CustomAlertDialog::Fields frame;
            frame.title = passwordTitle(context, QStringLiteral("OS Password"));
            frame.content = content;
            frame.actions = {sessionCancelButton(context, closeWithCallback),
                             sessionOkButton(context, submit)};
            frame.onSubmit = submit;
            frame.onCancel = closeWithCallback;
            return dialogFrame(std::move(frame), QStringLiteral("osPasswordDialog"));
        });
}

// Reads user name and password one after the other, then shows both for editing. A failed read
// shows up as an empty field, and the password is the same os-password option that the OS password
// dialog edits.
QCoro::Task<> openOsAccount(QPointer<OverlayDialogManager> manager, QUuid sessionId)
{
    if (!manager)
        co_return;
    WindowContext &context = manager->context();
    const QString username = co_await peerOption(context, sessionId, QStringLiteral("os-username"));
    if (!manager)
        co_return;
    const QString password = co_await peerOption(context, sessionId, QStringLiteral("os-password"));
    if (!manager)
        co_return;
    openDialog(
        *manager, [&context, sessionId, username, password](const DialogScope &scope) -> QWidget * {
            auto close = [scope] { scope.close(QVariant()); };
            auto *content = new QWidget;
            auto *column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(
                sessionDescription(translate(context, QStringLiteral("os_account_desk_tip"))));
            DialogTextField::Fields user;
            user.title = translate(context, QStringLiteral("Username"));
            user.prefixIcon = sessionGlyphIcon(SessionGlyph::account, themeOf(scope.context).icon);
            user.autofocus = false;
            auto *userField = new DialogTextField(std::move(user));
            userField->setObjectName(QStringLiteral("usernameField"));
            userField->lineEdit()->setText(username);
            column->addWidget(userField);
            auto *passwordField = new PasswordWidget(context, {});
            passwordField->setObjectName(QStringLiteral("passwordField"));
            prefillStoredSecret(passwordField, password);
            column->addWidget(passwordField);
            QPointer<DialogTextField> userShown(userField);
            QPointer<PasswordWidget> passwordShown(passwordField);
            // Stores both fields on OK, trimmed and even when empty, through two independent
            // calls; one can fail while the other succeeds. Cancel leaves the options as they
            // were.
            auto submit = [&context, sessionId, userShown, passwordShown, close] {
                KalvenorImpl &bind = context.bind();
                startTask(
                    bind.sessionPeerOption(sessionId, QStringLiteral("os-username"),
                                           userShown ? userShown->text().trimmed() : QString()),
                    QStringLiteral("Failed to store the OS account: "));
                startTask(bind.sessionPeerOption(sessionId, QStringLiteral("os-password"),
                                                 passwordShown ? passwordShown->text().trimmed()
                                                               : QString()),
                          QStringLiteral("Failed to store the OS account: "));
                close();
            };
            CustomAlertDialog::Fields frame;
            frame.title = passwordTitle(context, QStringLiteral("OS Account"));
            frame.content = content;
            frame.actions = {sessionCancelButton(context, close), sessionOkButton(context, submit)};
            frame.onSubmit = submit;
            frame.onCancel = close;
            return dialogFrame(std::move(frame), QStringLiteral("osAccountDialog"));
        });
}

// The strings and the id are taken by value, so the coroutine owns them while the dialog is open
// and does not depend on the caller's references.
QCoro::Task<> restartRemoteDevice(QString username, QString hostname, QString peerId,
                                  QUuid sessionId, QPointer<OverlayDialogManager> manager)
{
    if (!manager)
        co_return;
    WindowContext &context = manager->context();
    // The window is tracked apart from the manager, because after the wait only the context is
    // needed to send the restart.
    QPointer<WindowContext> alive(&context);
    const QString text = translate(context, QStringLiteral("Are you sure you want to restart")) +
                         QStringLiteral(" \n") + username + u'@' + hostname + u'(' + peerId +
                         QStringLiteral(") ?");
    // Built before the wait: a temporary in an awaited expression does not outlive it safely.
    const DialogBuilder builder = [&context, text](const DialogScope &scope) {
        auto cancel = [scope] { scope.close(QVariant()); };
        // OK closes with true and Cancel with an invalid QVariant; the check after the wait relies
        // on this difference.
        auto ok = [scope] { scope.close(true); };
        auto *title = new QWidget;
        auto *row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(sessionGlyphLabel(SessionGlyph::warning, QColor(0xFFE53935u), 28));
        QLabel *heading = dialogTitle(context, QStringLiteral("Restart remote device"));
        row->addWidget(heading, 1);
        CustomAlertDialog::Fields frame;
        frame.title = title;
        frame.content = wrappedText(text, TextRole::messageBody, true);
        frame.actions = {sessionCancelButton(context, cancel), sessionOkButton(context, ok)};
        frame.onSubmit = ok;
        frame.onCancel = cancel;
        return static_cast<QWidget *>(
            dialogFrame(std::move(frame), QStringLiteral("restartDialog")));
    };
    const QVariant result = co_await manager->show(builder);
    if (!alive)
        co_return;
    // The type is tested as well as the value, so a result that merely converts to true does not
    // restart the device.
    if (result.typeId() == QMetaType::Bool && result.toBool())
        startTask(context.bind().sessionRestartRemoteDevice(sessionId),
                  QStringLiteral("Failed to restart the remote device: "));
}

// Stores a changed speed within 10..1000 and lets the input model read it; the session's
// dialogs go in every case.
QCoro::Task<> closeTrackpadSpeed(QPointer<FFI> session, QUuid sessionId, int value, int initial)
{
    if (!session)
        co_return;
    // With an initial speed of 100, closing at 100 stores nothing, 250 is stored, and 5 is ignored
    // as out of range.
    if (value >= 10 && value <= 1000 && value != initial) {
        co_await session->context().bind().sessionSetTrackpadSpeed(sessionId, value);
        if (!session)
            co_return;
        // Must follow the store, since the input model reads the speed back; run earlier, it would
        // pick up the old one.
        co_await session->inputModel().updateTrackpadSpeed();
        if (!session)
            co_return;
    }
    session->dialogManager().dismissAll();
}

// The connection is closed only after the switch request has completed. If that call throws, the
// coroutine ends there and the connection stays open.
QCoro::Task<> switchSides(QPointer<WindowContext> context, QUuid sessionId, QString peerId)
{
    if (!context)
        co_return;
    co_await context->bind().sessionSwitchSides(sessionId);
    if (context)
        closeConnection(*context, peerId);
}

} // namespace

void customImageQualityDialog(const QUuid &sessionId, const QString &peerId, FFI &ffi)
{
    startTask(openImageQuality(&ffi, sessionId, peerId),
              QStringLiteral("Failed to show the image quality: "));
}

void trackpadSpeedDialog(const QUuid &sessionId, FFI &ffi)
{
    WindowContext &context = ffi.context();
    QPointer<FFI> session(&ffi);
    // Kept beside the shared value so that closing can tell a real change from an untouched
    // slider.
    const int initial = ffi.inputModel().trackpadSpeed;
    // Given to the widget and to the Close button; the button dereferences it at the click and so
    // gets the value as it is then.
    auto speed = std::make_shared<int>(initial);
    auto *content = new TrackpadSpeedWidget(speed);
    content->setObjectName(QStringLiteral("trackpadSpeed"));
    startTask(msgBoxCommon(ffi.dialogManager(), QStringLiteral("Trackpad speed"), content,
                           [&context, session, sessionId, speed, initial](std::function<void()>) {
                               return QList<QWidget *>{namedButton(
                                   context, QStringLiteral("Close"),
                                   [session, sessionId, speed, initial] {
                                       startTask(
                                           closeTrackpadSpeed(session, sessionId, *speed, initial),
                                           QStringLiteral("Failed to set the speed: "));
                                   },
                                   false)};
                           }),
              QStringLiteral("Failed to show the trackpad speed: "));
}

// Edits the session's note, starting from the text last submitted. OK sends it and keeps it in
// auditNote for the next opening; Cancel and Escape drop the edit.
void showAuditDialog(FFI &ffi)
{
    WindowContext &context = ffi.context();
    QPointer<FFI> session(&ffi);
    const QString note = ffi.auditNote;
    openDialog(ffi.dialogManager(), [&context, session, note](const DialogScope &scope) {
        auto close = [scope] { scope.close(QVariant()); };
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("noteField"));
        field->setFixedSize(250, 120);
        field->setFrameShape(QFrame::NoFrame);
        field->setPlaceholderText(QStringLiteral("input note here"));
        field->setPlainText(note);
        field->moveCursor(QTextCursor::End);
        column->addWidget(field, 0, Qt::AlignHCenter);
        auto *counter = new QLabel;
        counter->setObjectName(QStringLiteral("noteCounter"));
        counter->setAlignment(Qt::AlignRight);
        setTextRole(counter, TextRole::bodySmall);
        setTextTone(counter, TextTone::hint);
        column->addWidget(counter);
        // Enforces the limit and refreshes the counter after each edit. Pasting up to 300 units
        // cuts the text to the first 256 and shows 256/256; the cursor is put at the end because
        // setPlainText resets it.
        auto update = [field, counter] {
            QString text = field->toPlainText();
            if (text.size() > kNoteMaxLength) {
                // Without this, setPlainText would emit textChanged and enter this function again
                // from within itself.
                const QSignalBlocker block(field);
                text.truncate(kNoteMaxLength);
                field->setPlainText(text);
                field->moveCursor(QTextCursor::End);
            }
            counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kNoteMaxLength));
        };
        QObject::connect(field, &QPlainTextEdit::textChanged, counter, update);
        // The stored note was set before the connection existed, so the first count needs a direct
        // call.
        update();
        // Focus is taken on the next turn of the event loop, after this builder has returned its
        // dialog. With the field as context, the call is dropped if the field is deleted first.
        QTimer::singleShot(0, field, [field] { field->setFocus(Qt::OtherFocusReason); });
        QPointer<QPlainTextEdit> typed(field);
        auto submit = [&context, session, typed, close] {
            const QString text = typed ? typed->toPlainText() : QString();
            // If the session has ended in the meantime, nothing is sent or remembered and the
            // dialog just closes.
            if (session) {
                startTask(context.bind().sessionSendNote(session->sessionId(), text),
                          QStringLiteral("Failed to send the note: "));
                session->auditNote = text;
            }
            close();
        };
        CustomAlertDialog::Fields frame;
        frame.title = dialogTitle(context, QStringLiteral("Note"));
        frame.content = content;
        frame.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                         namedButton(context, QStringLiteral("OK"), submit, false)};
        frame.onSubmit = submit;
        frame.onCancel = close;
        CustomAlertDialog *dialog = dialogFrame(std::move(frame), QStringLiteral("auditDialog"));
        // After the frame, so that the field sees its keys before the frame does.
        new NoteKeys(field, close);
        return static_cast<QWidget *>(dialog);
    });
}

// A storedPassword that is set, even to an empty string, prefills the field without a lookup.
// onClosed runs after OK and after Cancel, but not if the manager disappears before the dialog
// opens.
void showSetOSPassword(const QUuid &sessionId, bool login, OverlayDialogManager &dialogManager,
                       std::optional<QString> storedPassword, std::function<void()> onClosed)
{
    startTask(openOsPassword(&dialogManager, sessionId, login, std::move(storedPassword),
                             std::move(onClosed)),
              QStringLiteral("Failed to show the OS password: "));
}

void showSetOSAccount(const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    startTask(openOsAccount(&dialogManager, sessionId),
              QStringLiteral("Failed to show the OS account: "));
}

// Returns the task, so a caller can wait for the answer. It finishes once the restart request has
// been started, not when that request is done.
QCoro::Task<> showRestartRemoteDevice(const PeerInfo &peerInfo, const QString &peerId,
                                      const QUuid &sessionId, OverlayDialogManager &dialogManager)
{
    return restartRemoteDevice(peerInfo.username, peerInfo.hostname, peerId, sessionId,
                               &dialogManager);
}

void showConfirmSwitchSidesDialog(const QUuid &sessionId, const QString &peerId,
                                  OverlayDialogManager &dialogManager)
{
    WindowContext &context = dialogManager.context();
    OverlayDialogManager *dm = &dialogManager;
    openDialog(dialogManager, [&context, dm, sessionId, peerId](const DialogScope &scope) {
        auto close = [scope] { scope.close(QVariant()); };
        // The switch runs on after the click, so submit carries a weak pointer to the window,
        // which switchSides tests before and after its wait.
        QPointer<WindowContext> alive(&context);
        CustomAlertDialog::Fields frame;
        frame.content =
            msgboxContent(*dm, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                          QStringLiteral("Please confirm if you want to share your desktop?"));
        // OK does not close the dialog itself; it starts switchSides, which ends by closing the
        // connection to this peer.
        auto submit = [alive, sessionId, peerId] {
            startTask(switchSides(alive, sessionId, peerId),
                      QStringLiteral("Failed to switch sides: "));
        };
        frame.actions = {namedButton(context, QStringLiteral("Cancel"), close, true),
                         namedButton(context, QStringLiteral("OK"), submit, false)};
        frame.onSubmit = submit;
        frame.onCancel = close;
        return static_cast<QWidget *>(
            dialogFrame(std::move(frame), QStringLiteral("switchSidesDialog")));
    });
}

} // namespace kv
