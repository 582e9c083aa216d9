// The settings page's dialogs: change ID, IP whitelist, unlock PIN, confirmation, server
// settings, two-factor set-up, notification bot and trusted devices, each shown over a page.
#include "gallery.h"
#include "models/session/model.h"
#include "models/settings/ip_whitelist.h"
#include "models/window/window_context.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/main/settings/change_id_dialog.h"
#include "windows/main/settings/confirm_dialog.h"
#include "windows/main/settings/server_settings_dialog.h"
#include "windows/main/settings/trusted_devices_dialog.h"
#include "windows/main/settings/two_factor_dialogs.h"
#include "windows/main/settings/unlock_pin_dialogs.h"
#include "windows/main/settings/whitelist_dialog.h"

#include <QDateTime>
#include <QLabel>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Shows the settings dialogs over a small page of labels. entry() joins that page with an opener
// and puts a dialog manager over the view before the opener runs; the openers that pass on just
// the context depend on this as much as those that use the manager directly. Dialogs that need
// data get fixed values, while the trusted devices carry times counted back from the current
// clock.
const QSize kSize(760, 560);

QWidget *page(WindowContext &, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    // The labels are plain ASCII, so fromLatin1 converts them without loss.
    for (const char *line : {"Settings", "Security", "Unlock security settings"})
        layout->addWidget(new QLabel(QString::fromLatin1(line), view));
    layout->addStretch();
    return view;
}

// The manager is made while the arguments are evaluated, so it is in place when the opener is
// entered. The event loop is not turned here, and a dialog that opens on a later turn appears
// after this function has returned. A dialog that needs more room than kSize passes its own size,
// as the two-factor entry does.
gallery::Entry entry(const QString &name,
                     std::function<void(WindowContext &context, OverlayDialogManager &)> open,
                     QSize size = kSize)
{
    return gallery::Entry{name, size, &page, [open](WindowContext &context, QWidget *view) {
                              open(context, gallery::dialogManagerOver(context, view));
                          }};
}

QList<TrustedDevice> sampleDevices()
{
    // The times are relative to now, so the devices stay 2, 40 and 89 days old whenever the
    // gallery is run.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A day in milliseconds, 24 * 60 * 60 * 1000, to match the clock's unit. It must be 64 bits
    // wide: 89 days come to 7,689,600,000, which does not fit in 32 bits.
    const qint64 day = 86'400'000;
    // The ids are raw bytes given with their length, so they do not depend on a terminating zero,
    // and they differ so that the three devices stay distinct.
    return {TrustedDevice{QByteArray("\x01\x02\x03", 3), now - 2 * day, QStringLiteral("123456789"),
                          QStringLiteral("alice"), QStringLiteral("Linux")},
            TrustedDevice{QByteArray("\x04\x05", 2), now - 40 * day, QStringLiteral("987654321"),
                          QStringLiteral("bob"), QStringLiteral("Windows")},
            TrustedDevice{QByteArray("\x06", 1), now - 89 * day, QStringLiteral("555000111"),
                          QStringLiteral("carol"), QStringLiteral("Mac OS")}};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << entry(QStringLiteral("dialog_change_id"),
                  [](WindowContext &context, OverlayDialogManager &) { changeIdDialog(context); })
         << entry(QStringLiteral("dialog_ip_whitelist"),
                  [](WindowContext &context, OverlayDialogManager &) { changeWhiteList(context); })
         << entry(QStringLiteral("dialog_set_unlock_pin"),
                  [](WindowContext &context, OverlayDialogManager &) {
                      changeUnlockPinDialog(context, QString());
                  })
         << entry(QStringLiteral("dialog_check_unlock_pin"),
                  [](WindowContext &context, OverlayDialogManager &) {
                      // The callback is empty, so entering the PIN sets nothing off in the
                      // gallery.
                      checkUnlockPinDialog(context, QStringLiteral("2468"), [] {});
                  })
         << entry(QStringLiteral("dialog_confirm"),
                  [](WindowContext &, OverlayDialogManager &manager) {
                      CommonConfirmDialog(
                          manager, QStringLiteral("Cancel two-factor authentication?"), [] {});
                  })
         << entry(QStringLiteral("dialog_server_settings"),
                  [](WindowContext &, OverlayDialogManager &manager) {
                      // The values are passed in directly, so the dialog's fields do not depend on
                      // the servers set up on this machine.
                      ServerConfig config;
                      config.idServer = QStringLiteral("id.example.org");
                      config.relayServer = QStringLiteral("relay.example.org");
                      config.apiServer = QStringLiteral("https://api.example.org");
                      showServerSettingsWithValue(config, manager);
                  })
         << entry(
                QStringLiteral("dialog_two_factor"),
                [](WindowContext &context, OverlayDialogManager &) { change2fa(context); },
                QSize(760, 700))
         << entry(QStringLiteral("dialog_bot"),
                  [](WindowContext &context, OverlayDialogManager &) { changeBot(context); })
         << entry(QStringLiteral("dialog_trusted_devices"),
                  [](WindowContext &context, OverlayDialogManager &) {
                      // The list is made when the dialog is opened, not when the entry is
                      // registered, so the ages count from that moment.
                      showTrustedDeviceDialog(context, sampleDevices());
                  });
}
