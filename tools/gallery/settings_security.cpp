// The Security, Network, Account, About and Printer sections (locked and unlocked), the
// proxy dialog and the install page.
#include "gallery.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "windows/install/install_page.h"
#include "windows/main/settings/settings_page.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Builds gallery entries for single settings sections, the install page and the proxy dialog. Two
// templates cover the plain cases: locked() serves sections that take a SectionLocks, and plain()
// serves widgets made from a context and a parent. The widget class is fixed at compile time, but
// the widget is constructed when the entry is built, not when it is registered. The signed-in
// account and the proxy dialog need a step before or after construction and so write their entries
// out.
template <typename Section>
gallery::Entry locked(const QString &name, bool isLocked, QSize size)
{
    return {name, size, [isLocked](WindowContext &context, QWidget *parent) -> QWidget * {
                // Made anew for every build, so unlocking a section in one entry leaves the others
                // as they are.
                auto locks = std::make_shared<SectionLocks>();
                // Both flags follow the one argument, so the same template fits the Security and
                // the Network section.
                locks->safety = isLocked;
                locks->network = isLocked;
                return new Section(context, locks, parent);
            }};
}

// InstallPage fits as well, though it is no settings section: a widget class with a (context,
// parent) constructor is enough.
template <typename Section> gallery::Entry plain(const QString &name, QSize size)
{
    return {name, size, [](WindowContext &context, QWidget *parent) -> QWidget * {
                return new Section(context, parent);
            }};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << locked<SecuritySection>(QStringLiteral("settings_security"), false, QSize(640, 1500))
         << locked<SecuritySection>(QStringLiteral("settings_security_locked"), true,
                                    QSize(640, 700))
         << locked<NetworkSection>(QStringLiteral("settings_network"), false, QSize(640, 320))
         << locked<NetworkSection>(QStringLiteral("settings_network_locked"), true,
                                   QSize(640, 380))
         << plain<AccountSection>(QStringLiteral("settings_account"), QSize(640, 200))
         << gallery::Entry{QStringLiteral("settings_account_signed_in"), QSize(640, 200),
                           [](WindowContext &context, QWidget *parent) -> QWidget * {
                               // The name the account server gave.
                               context.globalFfi().userModel().userName =
                                   gallery::outside(QStringLiteral("ann"));
                               // Built after the user name is set on the global model, so that the
                               // section starts out signed in.
                               return new AccountSection(context, parent);
                           }}
         << plain<AboutSection>(QStringLiteral("settings_about"), QSize(640, 560))
         << plain<PrinterSection>(QStringLiteral("settings_printer"), QSize(640, 480))
         << plain<InstallPage>(QStringLiteral("install_page"), QSize(800, 600));
    list << gallery::Entry{QStringLiteral("settings_proxy_dialog"), QSize(760, 480),
                           [](WindowContext &, QWidget *parent) -> QWidget * {
                               auto *view = new QWidget(parent);
                               new QVBoxLayout(view);
                               return view;
                           },
                           [](WindowContext &context, QWidget *view) {
                               // The returned manager is not needed, but the call is:
                               // changeSocks5Proxy gets just the context, so the manager has to be
                               // over this view beforehand.
                               gallery::dialogManagerOver(context, view);
                               changeSocks5Proxy(context);
                           }};
}
