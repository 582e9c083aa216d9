// The plugins: a list from the scenario (three fixtures by default), their installed
// versions, enabled flags and option values kept in the state, the plugin-manager reports,
// the plugins' items and the answers to the user's actions on them.

#include "dispatch.h"
#include "events.h"
#include "scenario.h"
#include "state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <thread>

namespace standin {

namespace {

// Wraps an item as a kind in "t" and its content in "c". pluginEvent reads this shape back: it
// finds the item by c.key, branches on "t" and puts c.text in the message box, so both sides must
// change together.
QJsonObject button(const QString &key, const QString &text)
{
    return {{QStringLiteral("t"), QStringLiteral("Button")},
            {QStringLiteral("c"),
             QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("text"), text}}}};
}

// Carries no checked state: that is kept under optionKey and read through the option getters.
QJsonObject checkbox(const QString &key, const QString &text)
{
    return {{QStringLiteral("t"), QStringLiteral("Checkbox")},
            {QStringLiteral("c"),
             QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("text"), text}}}};
}

// The fixtures: one installed at its listed version, one installed at an older one, one
// not installed.
QJsonArray defaultPlugins()
{
    // A location reaches a window only if it begins with one of the two prefixes that pluginSyncUi
    // tests, "client|remote|" or "host|main|".
    const QString remote = QStringLiteral("client|remote|toolbar|display");
    const QString settings = QStringLiteral("host|main|settings|plugin");
    return {
        QJsonObject{
            {QStringLiteral("id"), QStringLiteral("demo.notes")},
            {QStringLiteral("name"), QStringLiteral("Session notes")},
            {QStringLiteral("version"), QStringLiteral("1.2.0")},
            {QStringLiteral("description"),
             QStringLiteral("Keeps a note per peer and shows it on request.")},
            {QStringLiteral("author"), QStringLiteral("Demo Team")},
            {QStringLiteral("installedVersion"), QStringLiteral("1.2.0")},
            {QStringLiteral("ui"),
             QJsonObject{
                 {remote,
                  QJsonArray{button(QStringLiteral("show"), QStringLiteral("Show the note")),
                             checkbox(QStringLiteral("pin"), QStringLiteral("Pin the note"))}},
                 {settings,
                  QJsonArray{checkbox(QStringLiteral("autosave"), QStringLiteral("Save notes")),
                             button(QStringLiteral("clear"), QStringLiteral("Clear notes"))}}}}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("demo.stats")},
                    {QStringLiteral("name"), QStringLiteral("Link statistics")},
                    {QStringLiteral("version"), QStringLiteral("2.0.1")},
                    {QStringLiteral("description"),
                     QStringLiteral("Counts the bytes sent and received per session.")},
                    {QStringLiteral("author"), QStringLiteral("Demo Team")},
                    {QStringLiteral("installedVersion"), QStringLiteral("1.9.0")},
                    {QStringLiteral("ui"),
                     QJsonObject{{settings, QJsonArray{checkbox(QStringLiteral("log"),
                                                                QStringLiteral("Log hourly"))}}}}},
        QJsonObject{{QStringLiteral("id"), QStringLiteral("demo.clock")},
                    {QStringLiteral("name"), QStringLiteral("Peer clock")},
                    {QStringLiteral("version"), QStringLiteral("0.3.0")},
                    {QStringLiteral("description"), QStringLiteral("Shows the peer's time.")},
                    {QStringLiteral("author"), QStringLiteral("Someone Else")},
                    {QStringLiteral("installedVersion"), QString()}},
    };
}

// A build without the plugin feature has no plugins.
QJsonArray plugins()
{
    // Every lookup goes through this function, so with the flag off the list report is an empty
    // array, pluginOf finds nothing and an install stores no version.
    if (!scenarioBool(u"flags.pluginFeature", false))
        return {};
    // An array in the scenario replaces the fixtures as a whole, even when it is empty; a missing
    // value or one of another type selects the fixtures.
    const QJsonValue list = scenarioValue(u"plugins.list");
    return list.isArray() ? list.toArray() : defaultPlugins();
}

// The first match wins if an id occurs twice. An unknown id gives an empty object, which callers
// either test with isEmpty() or read through, since lookups in it yield empty values.
QJsonObject pluginOf(const QString &id)
{
    for (const QJsonValue &value : plugins())
        if (value.toObject().value(u"id").toString() == id)
            return value.toObject();
    return {};
}

// The prefixes of these three key builders keep versions, flags and options apart, because they
// all share the one map d.misc.
QString versionKey(const QString &id)
{
    return QStringLiteral("plugin-version:") + id;
}
QString enabledKey(const QString &id)
{
    return QStringLiteral("plugin-enabled:") + id;
}
// Peer "123" and key "pin" of demo.notes give "plugin-option:demo.notes|123|pin". A shared option
// has an empty peer: "plugin-option:demo.notes||pin".
QString optionKey(const QString &id, const QString &peer, const QString &key)
{
    return QStringLiteral("plugin-option:") + id + u'|' + peer + u'|' + key;
}

// The installed version: the state's once changed, else the scenario's seed.
QString installedVersion(const QJsonObject &plugin)
{
    const QString id = plugin.value(u"id").toString();
    // The test is for presence, not for content: an uninstall stores an empty version, and that
    // must win over the seed. After demo.notes is uninstalled the answer is "" and not "1.2.0".
    return State::instance().read([&](const StateData &d) {
        return d.misc.contains(versionKey(id)) ? d.misc.value(versionKey(id))
                                               : plugin.value(u"installedVersion").toString();
    });
}

bool enabled(const QString &id)
{
    return State::instance().read([&](const StateData &d) {
        // A plugin whose flag was never stored counts as enabled; any stored text other than "Y"
        // counts as disabled.
        return d.misc.value(enabledKey(id), QStringLiteral("Y")) == u"Y";
    });
}

QString listText()
{
    QJsonArray items;
    for (const QJsonValue &value : plugins()) {
        const QJsonObject p = value.toObject();
        // "version" is the listed one and "installed_version" the current one, so they can differ:
        // demo.stats starts with 2.0.1 against 1.9.0. An empty installed version means not
        // installed.
        items.append(QJsonObject{
            {QStringLiteral("source"),
             QJsonObject{{QStringLiteral("name"), QStringLiteral("standin")}}},
            {QStringLiteral("meta"),
             QJsonObject{{QStringLiteral("id"), p.value(u"id").toString()},
                         {QStringLiteral("name"), p.value(u"name").toString()},
                         {QStringLiteral("version"), p.value(u"version").toString()},
                         {QStringLiteral("description"), p.value(u"description").toString()},
                         {QStringLiteral("author"), p.value(u"author").toString()}}},
            {QStringLiteral("installed_version"), installedVersion(p)},
        });
    }
    return jsonText(items);
}

QString managerEvent(const QJsonObject &fields)
{
    QJsonObject event = fields;
    // Inserted last into the copy, so the event name holds even if the fields bring a "name" of
    // their own.
    event.insert(QStringLiteral("name"), QStringLiteral("plugin_manager"));
    return jsonText(event);
}

} // namespace

KV_STANDIN_HANDLER(pluginListReload)
{
    // The list travels in the event, not in the call's result. It is JSON text inside the event's
    // JSON, so the receiver has to parse twice.
    emitToWindowOf(call.port, managerEvent({{QStringLiteral("plugin_list"), listText()}}));
    return Outcome::ok();
}

// The report comes after a short delay (plugins.installDelayMs), with the scenario's
// error (plugins.installError / plugins.uninstallError) when one is set.
KV_STANDIN_HANDLER(pluginInstall)
{
    const QString id = call.text("id");
    const bool install = call.arg("b").toBool();
    const qint64 delay = scenarioInteger(u"plugins.installDelayMs", 300, 0, 60'000);
    // Blocks the thread that runs the handler. The lookup, the state change and the report all
    // come after the wait, so until then the old version is still read.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const QJsonObject plugin = pluginOf(id);
    const QString error =
        scenarioText(install ? u"plugins.installError" : u"plugins.uninstallError");
    // A scenario error or an unknown id leaves the stored version as it was; the report is sent in
    // either case.
    if (error.isEmpty() && !plugin.isEmpty()) {
        // An uninstall stores an empty text instead of removing the key, since without the key
        // installedVersion would fall back to the scenario's seed and the plugin would seem
        // installed again. The enabled flag is not touched, so it outlasts a reinstall.
        const QString version = install ? plugin.value(u"version").toString() : QString();
        State::instance().write([&](StateData &d) { d.misc.insert(versionKey(id), version); });
    }
    const QString message = !error.isEmpty() ? error
                            : install        ? QStringLiteral("finished")
                                             : QString();
    // The field's name tells the operation and its value the outcome: the error text, "finished"
    // for an install, or an empty text for an uninstall without error.
    emitToWindowOf(call.port, managerEvent({{install ? QStringLiteral("plugin_install")
                                                     : QStringLiteral("plugin_uninstall"),
                                             message},
                                            {QStringLiteral("id"), id}}));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(pluginIsEnabled)
{
    // Reads the flag alone, whether or not the plugin is installed; pluginSyncUi is where both
    // conditions are combined.
    return Outcome::ok(enabled(call.text("id")));
}

KV_STANDIN_HANDLER(pluginEnable)
{
    const QString id = call.text("id");
    const bool on = call.arg("v").toBool();
    // Only the flag is stored and no event is sent; the change takes effect on the interface when
    // pluginSyncUi next runs.
    State::instance().write([&](StateData &d) {
        d.misc.insert(enabledKey(id), on ? QStringLiteral("Y") : QStringLiteral("N"));
    });
    return Outcome::ok();
}

// One "plugin_reload" per installed, enabled plugin and location of the window's kind.
KV_STANDIN_HANDLER(pluginSyncUi)
{
    // Any "syncTo" other than "remote" selects the main window's locations. With the fixtures as
    // seeded, "remote" yields one event, for demo.notes, and the other case yields two, for
    // demo.notes and demo.stats.
    const QString prefix = call.text("syncTo") == u"remote" ? QStringLiteral("client|remote|")
                                                            : QStringLiteral("host|main|");
    for (const QJsonValue &value : plugins()) {
        const QJsonObject p = value.toObject();
        const QString id = p.value(u"id").toString();
        if (installedVersion(p).isEmpty() || !enabled(id))
            continue;
        // A plugin without "ui" gives an empty object here, so it sends nothing.
        const QJsonObject ui = p.value(u"ui").toObject();
        for (auto it = ui.begin(); it != ui.end(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            // The location's item array is sent as JSON text in "ui", one more level to parse.
            emitToWindowOf(call.port, jsonText(QJsonObject{
                                          {QStringLiteral("name"), QStringLiteral("plugin_reload")},
                                          {QStringLiteral("id"), id},
                                          {QStringLiteral("location"), it.key()},
                                          {QStringLiteral("ui"), jsonText(it.value())}}));
        }
    }
    return Outcome::ok();
}

namespace {

// Keeps an option never set (nullopt) apart from one stored as an empty text, which the getters
// pass on as a null and a non-null answer.
std::optional<QString> storedOption(const QString &id, const QString &peer, const QString &key)
{
    // The return type is spelled out because the two returns, a QString and nullopt, would not
    // deduce to one type.
    return State::instance().read([&](const StateData &d) -> std::optional<QString> {
        const QString k = optionKey(id, peer, key);
        if (d.misc.contains(k))
            return d.misc.value(k);
        return std::nullopt;
    });
}

} // namespace

KV_STANDIN_HANDLER(pluginGetSessionOption)
{
    const auto value = storedOption(call.text("id"), call.text("peer"), call.text("key"));
    return Outcome::ok(value ? QVariant(*value) : QVariant());
}

KV_STANDIN_HANDLER(pluginGetSharedOption)
{
    // The empty peer selects the entry that pluginEvent writes when its own "peer" is empty.
    const auto value = storedOption(call.text("id"), QString(), call.text("key"));
    return Outcome::ok(value ? QVariant(*value) : QVariant());
}

// The message is one byte per character (Latin-1 for the plugin). A checkbox flips its
// option and answers "plugin_option"; a button answers a "plugin_event" message box.
KV_STANDIN_HANDLER(pluginEvent)
{
    const QString id = call.text("id");
    const QString peer = call.text("peer");
    // fromJson expects UTF-8, so each byte is first read as one character and then encoded again:
    // byte E9 becomes C3 A9. Text that does not parse gives an empty object, and so an empty
    // location and key.
    const QJsonObject msg =
        QJsonDocument::fromJson(QString::fromLatin1(call.arg("event").toByteArray()).toUtf8())
            .object();
    const QString location = msg.value(u"location").toString();
    const QString key = msg.value(u"key").toString();
    // An unknown plugin or location ends in an empty array: the loop is skipped and the call still
    // succeeds without an event.
    const QJsonArray items = pluginOf(id).value(u"ui").toObject().value(location).toArray();
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        const QJsonObject c = item.value(u"c").toObject();
        if (c.value(u"key").toString() != key)
            continue;
        // The new value is taken from the message, not worked out from the stored one. Only the
        // text "1" switches on; "0", a missing value or a JSON number is stored as "0".
        if (item.value(u"t").toString() == u"Checkbox") {
            const QString now =
                msg.value(u"value").toString() == u"1" ? QStringLiteral("1") : QStringLiteral("0");
            // Stored before the event goes out, so a getter called in response to the event
            // already finds the new value.
            State::instance().write(
                [&](StateData &d) { d.misc.insert(optionKey(id, peer, key), now); });
            emitToWindowOf(call.port, jsonText(QJsonObject{
                                          {QStringLiteral("name"), QStringLiteral("plugin_option")},
                                          {QStringLiteral("location"), location},
                                          {QStringLiteral("id"), id},
                                          {QStringLiteral("peer"), peer},
                                          {QStringLiteral("key"), key},
                                          {QStringLiteral("value"), now}}));
        } else {
            // Reached by every kind other than "Checkbox". The "show" button of demo.notes gives
            // the title "Session notes" and the text "Show the note: done".
            const QJsonObject box{
                {QStringLiteral("type"), QStringLiteral("info")},
                {QStringLiteral("title"), pluginOf(id).value(u"name").toString()},
                {QStringLiteral("text"), c.value(u"text").toString() + QStringLiteral(": done")},
                {QStringLiteral("link"), QString()}};
            // The box has the same "t" and "c" form as the interface items and is nested in the
            // event as JSON text.
            const QJsonObject content{{QStringLiteral("t"), QStringLiteral("MsgBox")},
                                      {QStringLiteral("c"), box}};
            emitToWindowOf(call.port, jsonText(QJsonObject{
                                          {QStringLiteral("name"), QStringLiteral("plugin_event")},
                                          {QStringLiteral("content"), jsonText(content)}}));
        }
        // Only the first item with the key answers, so one user action causes at most one event.
        break;
    }
    return Outcome::ok();
}

} // namespace standin
