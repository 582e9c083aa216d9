// The plugins' texts from the core: the plugin list, a plugin's items ("ui") and the message
// bytes made from any text.
#include "fuzz_support.h"
#include "models/plugins/plugin_manager.h"
#include "models/plugins/plugin_ui.h"

#include <QSet>

// Gives one text to three separate consumers in turn: the plugin list, the item models and the
// message encoder. The manager and models are built anew for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString input = fuzz::text(data, size);

    kv::PluginManager manager;
    manager.handleEvent({{QStringLiteral("plugin_list"), input}});
    // Stays true once set, so the order installed, not installed, installed fails at the third
    // plugin.
    bool seenNotInstalled = false;
    for (const auto &plugin : manager.plugins()) {
        fuzz::check(!(seenNotInstalled && plugin->installed()),
                    "an installed plugin after one that is not");
        seenNotInstalled = seenNotInstalled || !plugin->installed();
    }

    kv::PluginUiModels models;
    // The second round reloads the same id and location, so items added again instead of replaced
    // would show below as a repeated key.
    for (int round = 0; round < 2; ++round)
        models.handleReloading({{QStringLiteral("id"), QStringLiteral("p")},
                                {QStringLiteral("location"), QStringLiteral("l")},
                                {QStringLiteral("ui"), input}});
    if (const auto location = models.getLocationModel(QStringLiteral("l"))) {
        const auto model = location->find(QStringLiteral("p"));
        fuzz::check(model && !model->isEmpty(), "a plugin kept without items");
        QSet<QString> keys;
        for (const kv::UiType &item : model->uiList()) {
            fuzz::check(!keys.contains(item.key), "two items of one key");
            keys.insert(item.key);
        }
    }

    kv::MsgFromUi msg{input, input, QString(), QString(), QString(), QString()};
    const QString text = msg.toString();
    // Counted in UTF-16 units: "é" must give 1 byte, not UTF-8's 2, and a surrogate pair 2, not 4.
    fuzz::check(kv::eventBytes(text).size() == text.size(), "not one byte per UTF-16 unit");
    return 0;
}
