// Option operations and build flags, and the plugin feature flag.
// The option stores are those of the persistent state (state.h); the build flags, built-in
// and fixed options come from the scenario (SCENARIO.md).
#include "core_environment.h"
#include "dispatch.h"
#include "events.h"
#include "scenario.h"
#include "state.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QTimer>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>

namespace standin {

namespace {

// Answers option reads and writes from the persistent state, and fixed options, built-in options
// and build flags from the scenario. A global or local write goes through optionWrite, which turns
// key and value into a change of StateData, or into nothing when the scenario fixes that key; the
// setters and setOptionSaved then hand the change to State. In the maps that setMapValue changes,
// an empty value removes the key, so unset and set to empty are the same thing. The common channel
// and the environment operations work outside StateData.
void setMapValue(OptionMap &map, const QString &key, const QString &value)
{
    if (value.isEmpty())
        map.remove(key);
    else
        map.insert(key, value);
}

// Side effects of writing a global option that the core itself acts on.
void applyGlobalOption(StateData &d, const QString &key, const QString &value)
{
    // An empty value has already removed the key here; the steps below belong to the same change
    // of the state, so option and secrets are updated together.
    setMapValue(d.options, key, value);
    // Switching two-factor authentication or the notification bot off forgets their secret;
    // the devices that two-factor authentication trusted go with it.
    if (key == u"2fa" && value.isEmpty()) {
        // Only the empty value clears these. Writing a non-empty "2fa" value leaves the stored
        // secret and the trusted devices as they are.
        d.identity.totpSecret.clear();
        d.identity.trustedDevices = QJsonArray();
    }
    if (key == u"bot" && value.isEmpty())
        d.identity.botToken.clear();
}

// Looks in both tables, so it answers for a key without regard to its scope; optionWrite checks
// just the table of the scope it writes.
bool isFixed(const QString &key)
{
    return scenarioObject(u"fixedOptions").contains(key) ||
           scenarioObject(u"fixedLocalOptions").contains(key);
}

// Source of the "transfer-job-id" answers. It is atomic because handlers may run on a worker, and
// it is not stored, so the numbers start again at 1 in each process.
std::atomic<qint64> g_transferJobId{0};

// What setting a global (local: a local) option writes; none for a fixed option, which keeps
// its value.
std::function<void(StateData &)> optionWrite(const QString &key, const QString &value, bool local)
{
    // An empty std::function tests as false, which is how callers learn that there is nothing to
    // write.
    if (scenarioObject(local ? u"fixedLocalOptions" : u"fixedOptions").contains(key))
        return {};
    // Key and value are captured by copy because the returned function runs after this call has
    // ended and its references may be gone.
    if (local)
        return [key, value](StateData &d) { setMapValue(d.localOptions, key, value); };
    // Global writes take the route with side effects, so clearing "2fa" or "bot" also drops its
    // secrets whichever caller sets the option.
    return [key, value](StateData &d) { applyGlobalOption(d, key, value); };
}

} // namespace

// Writes like mainSetOption and mainSetLocalOption, but through writeSaved, and passes its text on
// to the caller. A fixed option writes nothing and gives an empty text.
QString setOptionSaved(const QString &key, const QString &value, bool local)
{
    const std::function<void(StateData &)> write = optionWrite(key, value, local);
    return write ? State::instance().writeSaved(write) : QString();
}

// --- Global options ---

KV_STANDIN_HANDLER(mainGetOption)
{
    const QString key = call.text("key");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return globalOption(d, key); }));
}

// Gives the same answer as mainGetOption, since both resolve the key through globalOption; a
// change to one must be made to the other.
KV_STANDIN_HANDLER(mainGetOptionSync)
{
    const QString key = call.text("key");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return globalOption(d, key); }));
}

KV_STANDIN_HANDLER(mainSetOption)
{
    // A write to a fixed option is dropped without an error: the caller gets the same plain ok as
    // for one that was stored.
    if (const auto write = optionWrite(call.text("key"), call.text("value"), false))
        State::instance().write(write);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetOptions)
{
    // The map is copied into a JSON object inside the read, so the merging below works on a
    // private copy and leaves the stored options alone.
    QJsonObject all = State::instance().read([](const StateData &d) {
        QJsonObject o;
        for (auto it = d.options.cbegin(); it != d.options.cend(); ++it)
            o.insert(it.key(), it.value());
        return o;
    });
    const QJsonObject fixed = scenarioObject(u"fixedOptions");
    // Fixed options go in last and replace a stored value of the same key. With "a" stored as "1"
    // and fixed as "2", the answer holds "2"; a fixed key that was never stored is added.
    for (auto it = fixed.begin(); it != fixed.end(); ++it)
        all.insert(it.key(), scenarioText(QStringLiteral("fixedOptions.") + it.key()));
    return Outcome::ok(jsonText(all));
}

// --- Local options ---

KV_STANDIN_HANDLER(mainGetLocalOption)
{
    const QString key = call.text("key");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return localOption(d, key); }));
}

KV_STANDIN_HANDLER(mainSetLocalOption)
{
    // Passing true selects fixedLocalOptions and the local map; the side effects of global options
    // do not apply here.
    if (const auto write = optionWrite(call.text("key"), call.text("value"), true))
        State::instance().write(write);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(getLocalQueltOption)
{
    const QString key = call.text("k");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return d.localUiOptions.value(key); }));
}

// These options have their own map, localUiOptions, and are written directly: neither the fixed
// options nor the side effects of optionWrite play a part.
KV_STANDIN_HANDLER(setLocalQueltOption)
{
    const QString key = call.text("k");
    const QString value = call.text("v");
    State::instance().write([&](StateData &d) { setMapValue(d.localUiOptions, key, value); });
    return Outcome::ok();
}

// --- Per-peer options ---

KV_STANDIN_HANDLER(mainGetPeerOption)
{
    const QString id = call.text("id");
    const QString key = call.text("key");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return peerOption(d, id, key); }));
}

KV_STANDIN_HANDLER(mainGetPeerOptionSync)
{
    const QString id = call.text("id");
    const QString key = call.text("key");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return peerOption(d, id, key); }));
}

KV_STANDIN_HANDLER(mainSetPeerOption)
{
    const QString id = call.text("id");
    const QString key = call.text("key");
    const QString value = call.text("value");
    State::instance().write([&](StateData &d) { setPeerOption(d, id, key, value); });
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetPeerQueltOptionSync)
{
    const QString id = call.text("id");
    const QString key = call.text("k");
    return Outcome::ok(
        State::instance().read([&](const StateData &d) { return peerUiOption(d, id, key); }));
}

// Kept apart from mainSetPeerOption by going through setPeerUiOption; mainGetPeerQueltOptionSync
// reads the same values back.
KV_STANDIN_HANDLER(mainSetPeerQueltOptionSync)
{
    const QString id = call.text("id");
    const QString key = call.text("k");
    const QString value = call.text("v");
    State::instance().write([&](StateData &d) { setPeerUiOption(d, id, key, value); });
    return Outcome::ok();
}

// --- User defaults ---

KV_STANDIN_HANDLER(mainGetUserDefaultOption)
{
    // Like the core, an unset session default answers the value new sessions start with.
    // (Never destroyed: the worker may answer while statics go at exit.)
    static const auto *defaults = new QHash<QString, QString>{
        {QStringLiteral("view_style"), QStringLiteral("original")},
        {QStringLiteral("scroll_style"), QStringLiteral("scrollauto")},
        {QStringLiteral("image_quality"), QStringLiteral("balanced")},
        {QStringLiteral("codec-preference"), QStringLiteral("auto")},
    };
    const QString key = call.text("key");
    const QString stored =
        State::instance().read([&](const StateData &d) { return d.userDefaults.value(key); });
    // An unset "view_style" answers "original", while an unset key without a default answers an
    // empty text.
    return Outcome::ok(stored.isEmpty() ? defaults->value(key) : stored);
}

// Setting an empty value removes the stored entry, so the next read of "image_quality", for
// example, answers "balanced" again.
KV_STANDIN_HANDLER(mainSetUserDefaultOption)
{
    const QString key = call.text("key");
    const QString value = call.text("value");
    State::instance().write([&](StateData &d) { setMapValue(d.userDefaults, key, value); });
    return Outcome::ok();
}

// --- Built-in and fixed options, applicability ---

KV_STANDIN_HANDLER(mainGetBuildinOption)
{
    return Outcome::ok(scenarioText(QStringLiteral("buildinOptions.") + call.text("key")));
}

KV_STANDIN_HANDLER(mainIsOptionFixed)
{
    return Outcome::ok(isFixed(call.text("key")));
}

KV_STANDIN_HANDLER(mainShowOption)
{
    const QString key = call.text("key");
    const QJsonValue shown = scenarioValue(u"platform.showOptions");
    // A configured array replaces the default completely: an empty one hides all options, even the
    // one shown by default.
    if (shown.isArray())
        return Outcome::ok(shown.toArray().contains(key));
    // By default the options of this platform (Linux) are shown.
    return Outcome::ok(key == u"allow-linux-headless");
}

// --- Environment of the core's process ---

KV_STANDIN_HANDLER(mainGetEnv)
{
    return Outcome::ok(coreEnvironmentValue(call.text("key")));
}

KV_STANDIN_HANDLER(mainSetEnv)
{
    const QString key = call.text("key");
    // An empty key names no variable, so the request is ignored and still answered with ok.
    if (!key.isEmpty())
        setCoreEnvironmentValue(key, call.text("value"));
    return Outcome::ok();
}

// --- Common channel ---

KV_STANDIN_HANDLER(mainGetCommonSync)
{
    const QString key = call.text("key");
    // The increment comes first, so the first id is "1" and two calls at the same time still get
    // different ids. Each read uses up a number, unlike the other keys.
    if (key == u"transfer-job-id")
        return Outcome::ok(QString::number(++g_transferJobId));
    // The channel carries texts, so the yes or no answers are the words "true" and "false" and not
    // JSON booleans.
    if (key == u"is-support-printer-driver")
        return Outcome::ok(scenarioBool(u"platform.printerDriverSupported", false)
                               ? QStringLiteral("true")
                               : QStringLiteral("false"));
    if (key == u"is-printer-installed")
        return Outcome::ok(scenarioBool(u"platform.printerInstalled", false)
                               ? QStringLiteral("true")
                               : QStringLiteral("false"));
    // Other keys are looked up by name: "x" reads the scenario's "common.x".
    return Outcome::ok(scenarioText(QStringLiteral("common.") + key));
}

// "install-printer" would run the printer driver's installer; the stand-in runs none and
// answers "install-printer-res" to the asking window after platform.printerInstallDelayMs,
// with platform.printerInstallSuccess and platform.printerInstallMsg.
KV_STANDIN_HANDLER(mainSetCommon)
{
    // Other keys are accepted and have no effect.
    if (call.text("key") == u"install-printer") {
        const QJsonObject event{
            {QStringLiteral("name"), QStringLiteral("install-printer-res")},
            {QStringLiteral("success"), scenarioBool(u"platform.printerInstallSuccess", true)},
            {QStringLiteral("msg"), scenarioText(u"platform.printerInstallMsg")}};
        // The event is built and turned into text now, so the outcome is fixed at the time of the
        // request and not when the timer fires.
        const QString json = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        const int delay =
            int(scenarioInteger(u"platform.printerInstallDelayMs", 300, 0, 60000));
        // The port is copied out because the call itself must not be used once the handler has
        // returned; it later picks the window that gets the event.
        const int64_t port = call.port;
        // The timer runs on the application's thread (handlers may run on a worker).
        QCoreApplication *app = QCoreApplication::instance();
        // The queued call returns at once, so the caller gets its ok before the result event. With
        // app as context of both the call and the timer, neither runs after the application object
        // is destroyed.
        QMetaObject::invokeMethod(
            app,
            [app, port, json, delay] {
                QTimer::singleShot(delay, app,
                                   [port, json] { emitToWindowOf(port, json); });
            },
            Qt::QueuedConnection);
    }
    return Outcome::ok();
}

KV_STANDIN_HANDLER(optionSynced)
{
    return Outcome::ok(scenarioBool(u"optionSynced", true));
}

// --- Build flags ---

KV_STANDIN_HANDLER(isCustomClient)
{
    return Outcome::ok(scenarioBool(u"flags.customClient", false));
}

KV_STANDIN_HANDLER(isIncomingOnly)
{
    return Outcome::ok(scenarioBool(u"flags.incomingOnly", false));
}

KV_STANDIN_HANDLER(isOutgoingOnly)
{
    return Outcome::ok(scenarioBool(u"flags.outgoingOnly", false));
}

KV_STANDIN_HANDLER(isDisableSettings)
{
    return Outcome::ok(scenarioBool(u"flags.disableSettings", false));
}

KV_STANDIN_HANDLER(isDisableAccount)
{
    return Outcome::ok(scenarioBool(u"flags.disableAccount", false));
}

KV_STANDIN_HANDLER(isDisableAb)
{
    return Outcome::ok(scenarioBool(u"flags.disableAb", false));
}

KV_STANDIN_HANDLER(isDisableGroupPanel)
{
    return Outcome::ok(scenarioBool(u"flags.disableGroupPanel", false));
}

KV_STANDIN_HANDLER(pluginFeatureIsEnabled)
{
    return Outcome::ok(scenarioBool(u"flags.pluginFeature", false));
}

// True while the permanent password is still the one the build presets.
KV_STANDIN_HANDLER(isPresetPassword)
{
    const QString preset = scenarioText(u"identity.presetPermanentPassword");
    // Without this check an empty permanent password would equal an empty preset, and a build that
    // presets none would answer true.
    if (preset.isEmpty())
        return Outcome::ok(false);
    return Outcome::ok(State::instance().read(
        [&](const StateData &d) { return d.identity.permanentPassword == preset; }));
}

} // namespace standin
