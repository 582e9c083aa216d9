/*
 * Turns the plugin events of the core into per-window models of items and option values, and an
 * action on an item back into bytes for the plugin. Events come by name through the registered
 * sink, are decoded strictly, and change either m_locations, grouped by location and then plugin,
 * or m_options, keyed by one joined string. The models are shared and signal changed, so a holder
 * can follow later events. In the other direction, makePluginEvent takes the plugin's name from
 * PluginManager and writes the message as JSON text.
 */
#include "models/plugins/plugin_ui.h"

#include "models/plugins/plugin_manager.h"
#include "models/session/model.h"
#include "models/window/json_strict.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kv {

namespace {

// Absent gives "", but a key present with another kind of value throws, and the event handlers
// then drop the whole event.
QString optionalText(const QJsonObject &object, QStringView key)
{
    if (!object.contains(key))
        return {};
    return json::requireString(object, key);
}

} // namespace

std::optional<UiType> UiType::create(const QJsonObject &item)
{
    // A "t" that is missing or no text reads as "" and gives no item, without a throw, so the
    // other items of the list are still taken.
    const QString t = item.value(u"t").toString();
    Kind kind;
    if (t == u"Button")
        kind = Kind::button;
    else if (t == u"Checkbox")
        kind = Kind::checkbox;
    else
        return std::nullopt;
    const QJsonObject c = json::requireObject(item, u"c");
    // The icon is checked for a button only; a checkbox may carry an "icon" of any kind. Like the
    // tooltip and action below, it is checked and not kept.
    if (kind == Kind::button)
        optionalText(c, u"icon");
    UiType ui;
    ui.kind = kind;
    ui.key = optionalText(c, u"key");
    ui.text = optionalText(c, u"text");
    optionalText(c, u"tooltip");
    optionalText(c, u"action");
    return ui;
}

void PluginModel::add(const QList<UiType> &items)
{
    for (const UiType &item : items) {
        bool placed = false;
        // The loop runs on after a match, so each item of that key is replaced. Items just
        // appended are searched too: two new items without a key both have the key "", and the
        // second takes the place of the first.
        for (UiType &old : m_uiList) {
            if (old.key == item.key) {
                old = item;
                placed = true;
            }
        }
        if (!placed)
            m_uiList << item;
    }
    emit changed();
}

std::shared_ptr<PluginModel> LocationModel::find(const QString &pluginId) const
{
    for (const auto &[id, model] : m_pluginModels)
        if (id == pluginId)
            return model;
    return nullptr;
}

void LocationModel::add(const QString &pluginId, const QList<UiType> &items)
{
    if (auto model = find(pluginId)) {
        model->add(items);
        return;
    }
    // The new model is filled before it is appended and before changed is emitted, so a listener
    // that looks the plugin up finds its items.
    auto model = std::make_shared<PluginModel>();
    model->add(items);
    m_pluginModels.emplace_back(pluginId, model);
    emit changed();
}

void LocationModel::remove(const QString &pluginId)
{
    // A holder of the removed PluginModel keeps it alive, but items the plugin sends later go to a
    // new model. The notice is sent even if the plugin had no items here.
    std::erase_if(m_pluginModels, [&](const auto &entry) { return entry.first == pluginId; });
    emit changed();
}

void OptionModel::setValue(const QString &value)
{
    // The notice is sent even when the value is the same as before.
    m_value = value;
    emit changed();
}

QString OptionModel::key(const QString &location, const QString &pluginId, const QString &peer,
                         const QString &key)
{
    // Location "host|main|settings|plugin", plugin "p1", no peer and key "k" give
    // "host|main|settings|plugin|p1||k". The result serves only for lookup and is not split again,
    // since locations contain the bar themselves.
    return location + u'|' + pluginId + u'|' + peer + u'|' + key;
}

QJsonObject MsgFromUi::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("location"), location},
            {QStringLiteral("key"), key},
            {QStringLiteral("value"), value},
            {QStringLiteral("action"), action}};
}

QString MsgFromUi::toString() const
{
    // The keys in the message's own order (a JSON object would sort them).
    auto quoted = [](const QString &text) {
        // A JSON document can't hold a bare text, so it is written as a one-item array and the
        // brackets are cut off: a"b is written as ["a\"b"] and leaves "a\"b", quoted and escaped.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    return QStringLiteral("{\"id\":") + quoted(id) + QStringLiteral(",\"name\":") + quoted(name) +
           QStringLiteral(",\"location\":") + quoted(location) + QStringLiteral(",\"key\":") +
           quoted(key) + QStringLiteral(",\"value\":") + quoted(value) +
           QStringLiteral(",\"action\":") + quoted(action) + u'}';
}

QByteArray eventBytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    // "é" (U+00E9) becomes the single byte E9, where UTF-8 would give C3 A9; "€" (U+20AC) keeps
    // only AC.
    for (const QChar unit : text)
        bytes.append(char(unit.unicode() & 0xFF));
    return bytes;
}

PluginUiModels &PluginUiModels::of(WindowContext &context)
{
    if (auto *models = context.registry().find<PluginUiModels>())
        return *models;
    return context.registry().put(std::make_shared<PluginUiModels>(), {}, true);
}

void PluginUiModels::handleReloading(const QJsonObject &evt)
{
    // An event without an id or location is dropped silently; a missing "ui" throws below and is
    // logged.
    if (!evt.contains(u"id") || !evt.contains(u"location"))
        return;
    try {
        const QString id = json::requireString(evt, u"id");
        const QString location = json::requireString(evt, u"location");
        const QJsonArray ui = json::parseArray(json::requireString(evt, u"ui"));
        // The items are collected before any model is touched, so one malformed item drops the
        // event and leaves the shown items as they were.
        QList<UiType> items;
        for (const QJsonValue &value : ui) {
            if (auto item = UiType::create(json::requireObject(value, u"ui item")))
                items << *item;
        }
        // An empty list, or one of unknown kinds only, changes nothing: it does not clear earlier
        // items. That is what clearPlugin is for.
        if (!items.isEmpty())
            addLocationUi(location, id, items);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed handleReloading, json decode of ui, ") +
                   QString::fromUtf8(e.what()) + u' ');
    }
}

void PluginUiModels::handleOption(const QJsonObject &evt)
{
    try {
        const QString location = json::requireString(evt, u"location");
        const QString id = json::requireString(evt, u"id");
        const QString peer = optionalText(evt, u"peer");
        const QString key = json::requireString(evt, u"key");
        const QString value = json::requireString(evt, u"value");
        updateOption(location, id, peer, key, value);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to handle a plugin option: ") +
                   QString::fromUtf8(e.what()));
    }
}

void PluginUiModels::handlePluginEvent(const QJsonObject &evt,
                                       const std::function<void(const QJsonObject &)> &show)
{
    QJsonObject content;
    try {
        // The content is a JSON text inside the JSON event, so it needs a parse of its own.
        content = json::parseObject(json::requireString(evt, u"content"));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Json decode plugin event content failed: ") +
                   QString::fromUtf8(e.what()) + QStringLiteral(", ") +
                   evt.value(u"content").toString());
        return;
    }
    if (content.value(u"t").toString() != u"MsgBox")
        return;
    try {
        const QJsonObject box = json::requireObject(content, u"c");
        // An empty function is passed over here, because calling it would throw. An exception from
        // show itself is logged and goes no further.
        if (show)
            show(box);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to show a plugin message box: ") +
                   QString::fromUtf8(e.what()));
    }
}

void PluginUiModels::addLocationUi(const QString &location, const QString &pluginId,
                                   const QList<UiType> &items)
{
    // The lookup inserts a null pointer for a new location, which must be filled before use; the
    // reference writes it straight into the map.
    auto &model = m_locations[location];
    if (!model)
        model = std::make_shared<LocationModel>();
    model->add(pluginId, items);
}

std::shared_ptr<LocationModel> PluginUiModels::getLocationModel(const QString &location) const
{
    // find is used because indexing would insert an entry; an unknown location gives null.
    auto it = m_locations.find(location);
    return it == m_locations.end() ? nullptr : it->second;
}

std::shared_ptr<PluginModel> PluginUiModels::getPluginModel(const QString &pluginId) const
{
    const auto location = getLocationModel(QLatin1String(kLocationSettings));
    return location ? location->find(pluginId) : nullptr;
}

void PluginUiModels::clearPlugin(const QString &pluginId)
{
    // The location models stay in the map even when empty, so their holders go on hearing of new
    // items. Option values are not touched.
    for (const auto &[location, model] : m_locations)
        model->remove(pluginId);
}

void PluginUiModels::updateOption(const QString &location, const QString &pluginId,
                                  const QString &peer, const QString &key, const QString &value)
{
    // A value is kept only for an option that getOptionModel was asked for before; for any other
    // it is dropped.
    auto it = m_options.find(OptionModel::key(location, pluginId, peer, key));
    if (it != m_options.end())
        it->second->setValue(value);
}

std::shared_ptr<OptionModel> PluginUiModels::getOptionModel(const QString &location,
                                                            const QString &pluginId,
                                                            const QString &peer, const QString &key)
{
    // The first request creates the model without a value, which is what lets updateOption find it
    // later. The same four parts give the same model again.
    auto &model = m_options[OptionModel::key(location, pluginId, peer, key)];
    if (!model)
        model = std::make_shared<OptionModel>();
    return model;
}

QByteArray makePluginEvent(WindowContext &context, const QString &pluginId, const QString &location,
                           const QString &key, std::optional<bool> checked)
{
    const auto plugin = PluginManager::of(context).getPlugin(pluginId);
    MsgFromUi msg;
    msg.id = pluginId;
    msg.name = plugin ? plugin->meta.name : QString();
    msg.location = location;
    msg.key = key;
    // The outer test asks whether there is a state at all, the inner one what it is: false gives
    // "0", no state gives "". The action of the message stays empty.
    msg.value = checked ? (*checked ? QStringLiteral("1") : QStringLiteral("0")) : QString();
    return eventBytes(msg.toString());
}

void handlePluginCoreEvent(WindowContext &context, const QString &name, const QJsonObject &evt,
                           const std::function<void(const QJsonObject &)> &showMsgBox)
{
    // An event of any other name is ignored.
    if (name == u"plugin_manager")
        PluginManager::of(context).handleEvent(evt);
    else if (name == u"plugin_reload")
        PluginUiModels::of(context).handleReloading(evt);
    else if (name == u"plugin_option")
        PluginUiModels::of(context).handleOption(evt);
    else if (name == u"plugin_event")
        PluginUiModels::handlePluginEvent(evt, showMsgBox);
}

void registerPluginEventSink(WindowContext &context)
{
    auto sink = std::make_shared<PluginEventSink>();
    // The closure holds a reference to the context, so the sink must not be called after the
    // window's context is gone.
    sink->handle = [&context](const QString &name, const QJsonObject &evt,
                              const std::function<void(const QJsonObject &)> &showMsgBox) {
        handlePluginCoreEvent(context, name, evt, showMsgBox);
    };
    context.registry().put(sink);
}

} // namespace kv
