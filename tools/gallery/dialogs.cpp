// The dialog framework's views: message boxes of the common type words, the loading dialog,
// the plain titled dialog and the dialog controls, each shown over a page as in a window.
#include "gallery.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/window_context.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/main/settings/custom_password.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Shows the dialog framework at work over a plain page. Each entry has two steps: build makes the
// page, and afterShown opens the dialog once that page is visible, because a dialog needs a view
// to lie over. Every dialog goes through gallery::dialogManagerOver, which closes what an earlier
// picture left open and points the window's manager at the new view. Message boxes differ only in
// their words, so one helper makes their entries; the loading, titled and controls dialogs are
// spelled out in full.
const QUuid kSession = QUuid::fromString(u"6f1c2b0e-4a55-4d36-9a8e-2f51f0c1d2e3");
const QSize kSize(760, 480);

// A page with some content for the dialog to dim.
QWidget *page(WindowContext &, QWidget *parent)
{
    // The unnamed context parameter is there so that the function fits an entry's build signature
    // and can be passed as &page.
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    for (const char *line :
         {"Remote Desktop - 123 456 789", "Display 1 of 2", "The session's content is drawn here."})
        layout->addWidget(new QLabel(QString::fromLatin1(line), view));
    // The stretch takes up the spare height, so the lines stay together at the top instead of
    // spreading over the window.
    layout->addStretch();
    return view;
}

gallery::Entry messageBox(const QString &name, const QString &type, const QString &title,
                          const QString &text, const QString &link = {},
                          std::optional<int> reconnectTimeout = std::nullopt)
{
    // The strings are captured by value because the entry is registered at program start and the
    // dialog is opened much later. For the same reason outside() is called inside the lambda:
    // called here, it would see the hostile texts as they were at start, which is off.
    return gallery::Entry{
        name, kSize, &page, [=](WindowContext &context, QWidget *view) {
            MsgBoxOptions options;
            // Both options are set together or not at all. The reconnect handler does nothing, so
            // the button and its countdown can be shown without a session behind them.
            if (reconnectTimeout) {
                options.reconnect = [](OverlayDialogManager &, const QUuid &, bool) {};
                options.reconnectTimeout = reconnectTimeout;
            }
            // The title and text are the core's (a peer's) own.
            msgBox(kSession, type, gallery::outside(title), gallery::outside(text), link,
                   gallery::dialogManagerOver(context, view), options);
        }};
}

QWidget *controlsContent(WindowContext &context)
{
    // Made without a parent; the caller hands it to the dialog as its content.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    DialogTextField::Fields idFields;
    idFields.title = QStringLiteral("ID");
    idFields.hintText = QStringLiteral("Enter Remote ID");
    idFields.helperText = QStringLiteral("The ID shown on the other computer");
    auto *id = new DialogTextField(std::move(idFields));
    auto *controller = new IDTextEditingController(id->lineEdit());
    controller->setId(QStringLiteral("1234567890/r"));
    // The controller gets no parent, so its life is tied to the field by this connection: when the
    // field is destroyed, the controller is deleted with it.
    QObject::connect(id, &QObject::destroyed, [controller] { delete controller; });
    column->addWidget(id);
    PasswordWidget::Fields passwordFields;
    passwordFields.autoFocus = false;
    passwordFields.errorText = QStringLiteral("Wrong password");
    auto *password = new PasswordWidget(context, passwordFields);
    password->lineEdit()->setText(QStringLiteral("Tz8#qLm2"));
    column->addWidget(password);
    auto *meter = new PasswordStrengthIndicator(context);
    // Reads the password back from the field, so the meter rates what is shown above it. This
    // happens once; nothing here links later edits of the field to the meter.
    meter->setPassword(password->text());
    column->addWidget(meter);
    auto *code = new Dialog2FaField(context, {});
    code->field()->lineEdit()->setText(QStringLiteral("1234567"));
    column->addWidget(code);
    return content;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    // Only the connection error passes a link and a timeout (4), so it is the one box here with a
    // reconnect option; the others fall back to the empty link and no timeout.
    list << messageBox(QStringLiteral("dialog_msgbox_info"), QStringLiteral("info"),
                       QStringLiteral("Prompt"),
                       QStringLiteral("The remote side has restarted. Please reconnect later."))
         << messageBox(QStringLiteral("dialog_msgbox_connection_error"), QStringLiteral("error"),
                       QStringLiteral("Connection Error"),
                       QStringLiteral("Failed to connect via relay server: timed out"),
                       QStringLiteral("https://example.com/help"), 4)
         << messageBox(QStringLiteral("dialog_msgbox_success"), QStringLiteral("success"),
                       QStringLiteral("Successful"), QStringLiteral("The password was changed."))
         << messageBox(QStringLiteral("dialog_msgbox_wait_uac"), QStringLiteral("wait-uac"),
                       QStringLiteral("Prompt"),
                       QStringLiteral("Please wait for the remote side to confirm elevation."))
         << messageBox(QStringLiteral("dialog_msgbox_on_uac"), QStringLiteral("on-uac"),
                       QStringLiteral("Prompt"),
                       QStringLiteral("The remote side is asking for administrator rights."))
         << messageBox(QStringLiteral("dialog_msgbox_input_password"),
                       QStringLiteral("input-password"), QStringLiteral("Password Required"),
                       QStringLiteral("Please enter the password of the remote computer."))
         << messageBox(QStringLiteral("dialog_msgbox_close_info"),
                       QStringLiteral("custom-nook-nocancel-hasclose-info"),
                       QStringLiteral("Prompt"),
                       QStringLiteral("Read more at https://example.com/docs/setup. Then retry."));

    list << gallery::Entry{
        QStringLiteral("dialog_loading"), kSize, &page, [](WindowContext &context, QWidget *view) {
            gallery::dialogManagerOver(context, view).showLoading(QStringLiteral("Connecting..."));
        }};

    list << gallery::Entry{
        QStringLiteral("dialog_common"), kSize, &page, [](WindowContext &context, QWidget *view) {
            auto *text = new QLabel(QStringLiteral("Do you really want to remove this device?"));
            msgBoxCommon(gallery::dialogManagerOver(context, view), QStringLiteral("Confirmation"),
                         text, [&context](std::function<void()> close) {
                             // Cancel and OK run the same close function; the outline style is
                             // what sets them apart in the picture. The context is held by
                             // reference, so it must live as long as the dialog.
                             DialogButtonOptions outline;
                             outline.isOutline = true;
                             return QList<QWidget *>{
                                 dialogButton(context, QStringLiteral("Cancel"), close, outline),
                                 dialogButton(context, QStringLiteral("OK"), close)};
                         });
        }};

    list << gallery::Entry{
        QStringLiteral("dialog_controls"), QSize(760, 640), &page,
        [](WindowContext &context, QWidget *view) {
            gallery::dialogManagerOver(context, view)
                .show([&context](const DialogScope &scope) -> QWidget * {
                    // Closes with an empty QVariant, that is without a result. The buttons and the
                    // cancel action share this one function, so the dialog goes away in the same
                    // manner whichever is used.
                    const std::function<void()> close = [scope] { scope.close(QVariant()); };
                    CustomAlertDialog::Fields fields;
                    fields.title = new QLabel(QStringLiteral("Dialog controls"));
                    fields.content = controlsContent(context);
                    DialogButtonOptions outline;
                    outline.isOutline = true;
                    // The row shows each kind of button side by side. The last one is given an
                    // empty callback and so has nothing to run, and the countdown button starts
                    // from 5.
                    fields.actions = {
                        new CountDownButton(context, QStringLiteral("Reconnect"), close, 5),
                        dialogButton(context, QStringLiteral("Cancel"), close, outline),
                        dialogButton(context, QStringLiteral("OK"), close),
                        dialogButton(context, QStringLiteral("Disabled"), {})};
                    fields.onCancel = close;
                    return new CustomAlertDialog(std::move(fields));
                });
        }};
}
