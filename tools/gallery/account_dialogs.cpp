// The account dialogs: login with and without external providers, its field errors, a
// provider signing in and one that failed, both verification-code dialogs and the log-out
// confirmation, each shown over a page.
#include "gallery.h"
#include "models/window/window_context.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/main/accounts/login.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Shared by all entries built with entry() below.
const QSize kSize(760, 620);

// A plain backdrop for the dialogs. The unused context parameter is there because entry() stores
// this function's address in the gallery::Entry.
QWidget *page(WindowContext &, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    for (const char *line : {"Address book", "Accessible devices", "Login"})
        layout->addWidget(new QLabel(QString::fromLatin1(line), view));
    layout->addStretch();
    return view;
}

// Wraps an opening step into a gallery entry. The inner lambda captures open by value because it
// runs after entry() has returned.
gallery::Entry entry(const QString &name, std::function<void(WindowContext &, QWidget *)> open)
{
    return gallery::Entry{name, kSize, &page, [open](WindowContext &context, QWidget *view) {
                              // The dialog manager has to be set up over the view before any
                              // dialog is opened.
                              gallery::dialogManagerOver(context, view);
                              open(context, view);
                              // The providers arrive on the next turn of the event loop.
                              QCoreApplication::processEvents();
                              // The second pass handles work that the first one queued.
                              QCoreApplication::processEvents();
                          }};
}

// Each provider is an object with a "name", the form in which loginDialog() receives them.
QJsonArray providers()
{
    return {QJsonObject{{QStringLiteral("name"), QStringLiteral("github")}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("keycloak")}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("google")}},
            QJsonObject{{QStringLiteral("name"), QStringLiteral("Microsoft Entra ID")}}};
}

// Opens the login dialog with the providers, then acts on its first provider row.
void withProvider(WindowContext &context, QWidget *view,
                  const std::function<void(WidgetOP &row)> &act)
{
    // The provider rows do not exist until the event loop has run, so events are processed before
    // the search for them.
    loginDialog(context, providers());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // The search starts at the top-level window, since the dialog need not be a child of the view.
    const QList<WidgetOP *> rows = view->window()->findChildren<WidgetOP *>();
    // Without a row the action is skipped, and the entry shows the dialog as it stands.
    if (!rows.isEmpty())
        act(*rows.first());
}

// The name is in Chinese characters, so the dialogs are also seen with text outside Latin script.
UserPayload sampleUser()
{
    UserPayload user;
    user.name = QStringLiteral("张伟");
    user.email = QStringLiteral("zhang@example.com");
    return user;
}

// Fills in the name and clicks the button as a user would, finding both by object name. A name
// that no longer matches skips its step silently, so these strings must follow the dialog's own.
void pressLogin(QWidget *view, const QString &user)
{
    QWidget *top = view->window();
    if (auto *field = top->findChild<DialogTextField *>(QStringLiteral("usernameField")))
        field->lineEdit()->setText(user);
    if (auto *login = top->findChild<QPushButton *>(QStringLiteral("Login")))
        login->click();
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << entry(QStringLiteral("dialog_login"),
                  [](WindowContext &context, QWidget *) { loginDialog(context, QJsonArray()); })
         << entry(QStringLiteral("dialog_login_providers"),
                  [](WindowContext &context, QWidget *) { loginDialog(context, providers()); })
         << entry(QStringLiteral("dialog_login_username_missed"),
                  [](WindowContext &context, QWidget *view) {
                      loginDialog(context, QJsonArray());
                      // The empty name makes the login stop at the user name field.
                      pressLogin(view, QString());
                  })
         << entry(QStringLiteral("dialog_login_password_missed"),
                  [](WindowContext &context, QWidget *view) {
                      loginDialog(context, QJsonArray());
                      // With a name given and the password left blank, the error moves on to the
                      // password field.
                      pressLogin(view, QStringLiteral("demo"));
                  })
         << entry(QStringLiteral("dialog_login_provider_polling"),
                  [](WindowContext &context, QWidget *view) {
                      withProvider(context, view, [](WidgetOP &row) {
                          row.start();
                          // A state message with an empty failed_msg shows the sign-in as still
                          // under way.
                          row.handleReply(QStringLiteral(
                              R"({"state_msg":"Waiting for the provider","failed_msg":""})"));
                      });
                  })
         << entry(
                QStringLiteral("dialog_login_provider_failed"),
                [](WindowContext &context, QWidget *view) {
                    withProvider(context, view, [](WidgetOP &row) {
                        row.start();
                        // Here failed_msg is filled in instead, which shows the sign-in as failed.
                        row.handleReply(QStringLiteral(
                            R"({"state_msg":"","failed_msg":"The provider refused the sign-in"})"));
                    });
                })
         << entry(QStringLiteral("dialog_verification_email"),
                  [](WindowContext &context, QWidget *) {
                      // The last argument picks the kind of code: true for the email dialog here,
                      // false for the two-factor one below.
                      verificationCodeDialog(context, sampleUser(), QStringLiteral("s"), true);
                  })
         << entry(QStringLiteral("dialog_verification_2fa"),
                  [](WindowContext &context, QWidget *) {
                      verificationCodeDialog(context, sampleUser(), QStringLiteral("s"), false);
                  })
         << entry(QStringLiteral("dialog_logout_confirm"),
                  [](WindowContext &context, QWidget *) { logOutConfirmDialog(context); });
}
