// The Plugin section: cards of an installed plugin with its options open, one that can be
// updated, one disabled and one not installed; and the home page's plugin entries.
#include "windows/shared/plugin_views.h"
#include "gallery.h"
#include "generated_bridge.h"
#include "models/plugins/native_ui_handler.h"
#include "models/plugins/plugin_manager.h"
#include "models/plugins/plugin_ui.h"
#include "models/window/window_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QToolButton>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Builds one element of the plugin list. The id is kept plain because the entry below uses it as a
// key, in pluginEnable, in handleReloading and in the card's object name. An empty installed
// version is passed on empty, without gallery::outside, and that is how a plugin that is not
// installed is told apart.
QJsonObject listItem(const QString &id, const QString &name, const QString &version,
                     const QString &installed, const QString &description)
{
    return {
        {QStringLiteral("source"), QJsonObject{{QStringLiteral("name"), QStringLiteral("g")}}},
        {QStringLiteral("meta"),
         QJsonObject{{QStringLiteral("id"), id},
                     {QStringLiteral("name"), gallery::outside(name)},
                     {QStringLiteral("version"), gallery::outside(version)},
                     {QStringLiteral("description"), gallery::outside(description)},
                     {QStringLiteral("author"), gallery::outside(QStringLiteral("Demo Team"))}}},
        {QStringLiteral("installed_version"),
         installed.isEmpty() ? installed : gallery::outside(installed)}};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{
        QStringLiteral("settings_plugin"), QSize(700, 900),
        [](WindowContext &context, QWidget *parent) -> QWidget * {
            // The two versions of each item decide its state. 1.2.0 with 1.2.0 is up to date,
            // 2.0.1 with 1.9.0 installed can be updated, and an empty second version is not
            // installed. "demo.off" has equal versions and differs only through the call below.
            const QJsonArray plugins{
                listItem(QStringLiteral("demo.notes"), QStringLiteral("Session notes"),
                         QStringLiteral("1.2.0"), QStringLiteral("1.2.0"),
                         QStringLiteral("Keeps a note per peer and shows it on request.")),
                listItem(QStringLiteral("demo.stats"), QStringLiteral("Link statistics"),
                         QStringLiteral("2.0.1"), QStringLiteral("1.9.0"),
                         QStringLiteral("Counts the bytes sent and received per session.")),
                listItem(QStringLiteral("demo.off"), QStringLiteral("Quiet hours"),
                         QStringLiteral("1.0.0"), QStringLiteral("1.0.0"),
                         QStringLiteral("Refuses sessions at night.")),
                listItem(QStringLiteral("demo.clock"), QStringLiteral("Peer clock"),
                         QStringLiteral("0.3.0"), QString(),
                         QStringLiteral("Shows the peer's time."))};
            // Comes before the list is handled, so the plugin is already off when the manager
            // takes the list in.
            context.bind().pluginEnable(QStringLiteral("demo.off"), false);
            // The manager gets the list the way an event carries it, as compact JSON text under
            // one key and not as a JSON array.
            PluginManager::of(context).handleEvent(
                {{QStringLiteral("plugin_list"),
                  QString::fromUtf8(QJsonDocument(plugins).toJson(QJsonDocument::Compact))}});
            // Two controls, each with a plain key and a label. Only the label goes through
            // gallery::outside.
            const QJsonArray ui{
                QJsonObject{{QStringLiteral("t"), QStringLiteral("Checkbox")},
                            {QStringLiteral("c"),
                             QJsonObject{{QStringLiteral("key"), QStringLiteral("autosave")},
                                         {QStringLiteral("text"),
                                          gallery::outside(QStringLiteral("Save notes"))}}}},
                QJsonObject{{QStringLiteral("t"), QStringLiteral("Button")},
                            {QStringLiteral("c"),
                             QJsonObject{{QStringLiteral("key"), QStringLiteral("clear")},
                                         {QStringLiteral("text"),
                                          gallery::outside(QStringLiteral("Clear notes"))}}}}};
            // Ties the controls to one plugin id and to the settings location, so they belong to
            // the "demo.notes" card alone. It runs before the section is constructed, which then
            // finds them in place.
            PluginUiModels::of(context).handleReloading(
                {{QStringLiteral("id"), QStringLiteral("demo.notes")},
                 {QStringLiteral("location"), QLatin1String(kLocationSettings)},
                 {QStringLiteral("ui"),
                  QString::fromUtf8(QJsonDocument(ui).toJson(QJsonDocument::Compact))}});
            return new PluginSection(context, parent);
        },
        [](WindowContext &, QWidget *view) {
            // Runs on the finished view and opens the options by clicking the toggle, as a user
            // would. Both widgets are found by object name, so the names must match those the card
            // gives itself. If either is not found, nothing is clicked and the card stays as it
            // was built.
            if (auto *card =
                    view->findChild<DesktopSettingsCard *>(QStringLiteral("pluginCard:demo.notes")))
                if (auto *toggle =
                        card->findChild<QToolButton *>(QStringLiteral("pluginOptionsToggle")))
                    toggle->click();
        }};
    list << gallery::Entry{
        QStringLiteral("home_plugin_entries"), QSize(220, 90),
        [](WindowContext &context, QWidget *parent) -> QWidget * {
            // Each title is sent as its own native_ui event, the route by which a plugin registers
            // an entry, so the handler's own code fills the list.
            for (const char *title : {"Hello", "Shared folders"})
                NativeUiHandler::onEvent(
                    context, {{QStringLiteral("name"), QStringLiteral("native_ui")},
                              {QStringLiteral("action"), QStringLiteral("register_ui_entry")},
                              {QStringLiteral("on_tap_cb"), 0},
                              {QStringLiteral("title"), gallery::outside(QLatin1String(title))}});
            // Has to come after the loop, because the entries are built from what has been
            // registered by then.
            return PluginUiManager::of(context).buildEntries(parent);
        }};
}
