/*
 * Keeps a window's plugin list in step with the core's events: a list event replaces all the
 * plugins, an install or uninstall event changes the installed version of one. After each change
 * the list is sorted and then the manager's changed is emitted, so its listeners read a sorted
 * list. A plugin's own changed comes earlier, before the sorting. A list event makes new
 * PluginInfo objects, so whoever still holds an old one gets no further reports through it.
 */
#include "models/plugins/plugin_manager.h"

#include "models/window/json_strict.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"

#include <QJsonDocument>

#include <algorithm>

namespace kv {

PluginInfo::PluginInfo(Meta meta_, QString installedVersion)
    : meta(std::move(meta_)), m_installedVersion(std::move(installedVersion))
{}

void PluginInfo::setInstall(const QString &msg)
{
    // With "1.0" installed and "1.2" listed, "finished" stores "1.2" and needUpdate turns false;
    // an error text leaves "1.0" and needUpdate true.
    if (msg == u"finished" || msg.isEmpty())
        m_installedVersion = meta.version;
    emit changed();
}

void PluginInfo::setUninstall(const QString &msg)
{
    if (msg.isEmpty())
        m_installedVersion.clear();
    emit changed();
}

namespace {

// An optional text: "" when absent; any other kind than text fails.
QString optionalText(const QJsonObject &object, QStringView key)
{
    if (!object.contains(key))
        return {};
    return json::requireString(object, key);
}

// Publishing dates never fail the reading and are not kept.
std::shared_ptr<PluginInfo> pluginFromItem(const QJsonObject &item)
{
    if (!item.contains(u"source"))
        return nullptr;
    const QJsonObject source = json::requireObject(item, u"source");
    // The calls whose results are dropped only check the form: a "source" without a text "name"
    // throws here and ends the whole list, unlike a missing "source", which skips one item.
    json::requireString(source, u"name");
    optionalText(source, u"url");
    optionalText(source, u"description");
    if (!item.contains(u"meta"))
        return nullptr;
    const QJsonObject meta = json::requireObject(item, u"meta");
    Meta m;
    m.id = json::requireString(meta, u"id");
    m.name = json::requireString(meta, u"name");
    m.version = json::requireString(meta, u"version");
    m.description = optionalText(meta, u"description");
    m.author = json::requireString(meta, u"author");
    optionalText(meta, u"home");
    optionalText(meta, u"license");
    optionalText(meta, u"source");
    // The key is required even for a plugin that is not installed; its value is then "", which
    // installed() reads as not installed.
    const QString installed = json::requireString(item, u"installed_version");
    optionalText(item, u"invalid_reason");
    return std::make_shared<PluginInfo>(std::move(m), installed);
}

} // namespace

QList<std::shared_ptr<PluginInfo>> decodePluginList(const QString &text)
{
    QList<std::shared_ptr<PluginInfo>> plugins;
    try {
        const QJsonArray items = json::parseArray(text);
        for (const QJsonValue &value : items) {
            // A null result passes over one item, but a throw leaves the loop: of a good, a broken
            // and a good item, only the first is returned.
            if (auto plugin = pluginFromItem(json::requireObject(value, u"plugin list item")))
                plugins << plugin;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to decode ") + QString::fromUtf8(e.what()) +
                   QStringLiteral(",  plugin list '") + text + u'\'');
    }
    return plugins;
}

PluginManager &PluginManager::of(WindowContext &context)
{
    if (auto *manager = context.registry().find<PluginManager>())
        return *manager;
    return context.registry().put(std::make_shared<PluginManager>(), {}, true);
}

void PluginManager::handleEvent(const QJsonObject &evt)
{
    // The reference to evt is fine because the closure is used only within this call.
    const auto fail = [&evt](const QString &why) {
        debugPrint(QStringLiteral("Failed to handle manager event: ") +
                   QString::fromUtf8(QJsonDocument(evt).toJson(QJsonDocument::Compact)) + why);
    };
    // Every value the event's form names is a text: another kind fails the event before
    // anything changes (a list that is no text does not empty the list).
    const auto texts = [&evt, &fail](std::initializer_list<QStringView> keys) {
        for (QStringView key : keys) {
            if (!evt.value(key).isString()) {
                fail(QStringLiteral(": \"") + key.toString() + QStringLiteral("\" is not a text"));
                return false;
            }
        }
        return true;
    };
    const QJsonValue list = evt.value(u"plugin_list");
    // A null list counts as absent, so such an event can still be an install or uninstall report.
    // The list is tested first: an event that carries a list and a report is handled as a list
    // only.
    if (!list.isUndefined() && !list.isNull()) {
        if (texts({u"plugin_list"}))
            handlePluginList(list.toString());
    } else if (evt.contains(u"plugin_install") && evt.contains(u"id")) {
        if (texts({u"plugin_install", u"id"}))
            handlePluginInstall(evt.value(u"id").toString(),
                                evt.value(u"plugin_install").toString());
    } else if (evt.contains(u"plugin_uninstall") && evt.contains(u"id")) {
        if (texts({u"plugin_uninstall", u"id"}))
            handlePluginUninstall(evt.value(u"id").toString(),
                                  evt.value(u"plugin_uninstall").toString());
    } else {
        // Also reached by an install or uninstall report without an "id"; it is logged and nothing
        // changes.
        fail(QString());
    }
}

std::shared_ptr<PluginInfo> PluginManager::getPlugin(const QString &id) const
{
    for (const auto &plugin : m_plugins)
        if (plugin->meta.id == id)
            return plugin;
    return nullptr;
}

void PluginManager::handlePluginList(const QString &text)
{
    // The old plugins go even when the text can't be read: the list is then empty, and listeners
    // are told so.
    m_plugins = decodePluginList(text);
    sortPlugins();
    emit changed();
}

void PluginManager::handlePluginInstall(const QString &id, const QString &msg)
{
    debugPrint(QStringLiteral("Plugin '") + id + QStringLiteral("' install msg ") + msg);
    // The shared pointer held here keeps the plugin alive while its listeners run, even if one of
    // them causes the list to be replaced. A report for an unknown id is logged and gives no
    // notice.
    const auto plugin = getPlugin(id);
    if (!plugin)
        return;
    plugin->setInstall(msg);
    sortPlugins();
    emit changed();
}

void PluginManager::handlePluginUninstall(const QString &id, const QString &msg)
{
    debugPrint(QStringLiteral("Plugin '") + id + QStringLiteral("' uninstall msg ") + msg);
    const auto plugin = getPlugin(id);
    if (!plugin)
        return;
    plugin->setUninstall(msg);
    sortPlugins();
    emit changed();
}

void PluginManager::sortPlugins()
{
    // Being stable, the sort keeps the present order within each group: A, B, C, D with B and D
    // installed becomes B, D, A, C. If B is then uninstalled the list becomes D, B, A, C, so the
    // order follows earlier sorts and not just the core's list.
    std::stable_sort(m_plugins.begin(), m_plugins.end(), [](const auto &a, const auto &b) {
        return a->installed() && !b->installed();
    });
}

} // namespace kv
