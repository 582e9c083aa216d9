// Platform and capability operations, without mainChangeLanguage and
// mainChangeTheme (the event plane's), together with two lone facts of other families:
// isSupportMultiUiSession and cmGetConfig.
// The answers are the scenario's (SCENARIO.md), with defaults that describe a plain Linux
// desktop; the few choices the user makes here (Wayland restore token, RDP sharing) are kept
// in the persistent state.
#include "dispatch.h"
#include "english_texts.h"
#include "scenario.h"
#include "state.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>

namespace standin {

namespace {

// The scenario's JSON value at path as text; fallback (a JSON value) when absent.
QString jsonOr(QStringView path, const QJsonValue &fallback)
{
    const QJsonValue value = scenarioValue(path);
    if (value.isString())
        return value.toString();
    if (value.isObject() || value.isArray())
        return jsonText(value);
    return jsonText(fallback);
}

// A number that orders version texts: up to four numeric parts, three decimal digits
// each ("1.2.4" < "1.2.10" < "1.3.0"; a fourth part such as a build number counts last).
qint64 versionNumber(QStringView version)
{
    static const auto *numbers = new QRegularExpression(QStringLiteral("[0-9]+"));
    qint64 n = 0;
    int parts = 0;
    auto it = numbers->globalMatch(version);
    while (it.hasNext() && parts < 4) {
        n = n * 1000 + qMin<qint64>(it.next().captured().toLongLong(), 999);
        ++parts;
    }
    for (; parts < 4; ++parts)
        n *= 1000;
    return n;
}

} // namespace

// --- Application facts, language and theme ---

KV_STANDIN_HANDLER(mainGetAppNameSync)
{
    return Outcome::ok(scenarioText(u"app.name", QStringLiteral("Kalvenor")));
}

KV_STANDIN_HANDLER(mainGetAppName)
{
    return Outcome::ok(scenarioText(u"app.name", QStringLiteral("Kalvenor")));
}

KV_STANDIN_HANDLER(mainGetVersion)
{
    return Outcome::ok(scenarioText(u"app.version", QStringLiteral("1.4.0")));
}

KV_STANDIN_HANDLER(mainGetBuildDate)
{
    return Outcome::ok(scenarioText(u"app.buildDate", QStringLiteral(__DATE__ " " __TIME__)));
}

KV_STANDIN_HANDLER(mainGetLicense)
{
    return Outcome::ok(scenarioText(u"app.license"));
}

// The text of key name in the locale: the scenario's "translations.<locale>" table, then
// that of the locale's language ("de" for "de_DE" or "de-DE"), then "translations.*"; a key
// that no table has is its English sentence (english_texts.h) or its own text.
KV_STANDIN_HANDLER(translate)
{
    const QString name = call.text("name");
    // The language the user chose in the settings comes before the system's locale.
    const QString chosen = State::instance().read(
        [](const StateData &d) { return localOption(d, QStringLiteral("lang")); });
    const QString locale = chosen.isEmpty() || chosen == u"default" ? call.text("locale") : chosen;
    const QJsonObject tables = scenarioObject(u"translations");
    if (!tables.isEmpty()) {
        QStringList candidates{locale};
        const qsizetype cut = locale.indexOf(QRegularExpression(QStringLiteral("[-_]")));
        if (cut > 0)
            candidates.append(locale.left(cut));
        candidates.append(QStringLiteral("*"));
        for (const QString &candidate : candidates) {
            const QJsonValue text = tables.value(candidate).toObject().value(name);
            if (text.isString())
                return Outcome::ok(text.toString());
        }
    }
    // Keys that are not English themselves read as English sentences.
    const QString english = englishText(name);
    return Outcome::ok(english.isNull() ? name : english);
}

KV_STANDIN_HANDLER(mainGetLangs)
{
    const QJsonArray fallback{
        QJsonArray{QStringLiteral("en"), QStringLiteral("English")},
        QJsonArray{QStringLiteral("de"), QStringLiteral("Deutsch")},
        QJsonArray{QStringLiteral("fr"), QStringLiteral("Français")},
        QJsonArray{QStringLiteral("es"), QStringLiteral("Español")},
    };
    return Outcome::ok(jsonOr(u"languages", fallback));
}

KV_STANDIN_HANDLER(versionToNumber)
{
    return Outcome::ok(qlonglong(versionNumber(call.text("v"))));
}

KV_STANDIN_HANDLER(isSupportMultiUiSession)
{
    const QString version = call.text("version");
    if (version.trimmed().isEmpty())
        return Outcome::ok(false);
    return Outcome::ok(
        versionNumber(version) >=
        versionNumber(scenarioText(u"platform.multiUiSessionSince", QStringLiteral("1.2.4"))));
}

// --- Codecs, rendering and privacy modes ---

KV_STANDIN_HANDLER(mainHasHwcodec)
{
    return Outcome::ok(scenarioBool(u"platform.hwcodec", false));
}

KV_STANDIN_HANDLER(mainHasVram)
{
    return Outcome::ok(scenarioBool(u"platform.vram", false));
}

KV_STANDIN_HANDLER(mainSupportedHwdecodings)
{
    return Outcome::ok(
        jsonOr(u"platform.hwdecodings",
               QJsonObject{{QStringLiteral("h264"), false}, {QStringLiteral("h265"), false}}));
}

KV_STANDIN_HANDLER(mainGetUseTextureRender)
{
    const QString option = State::instance().read(
        [](const StateData &d) { return localOption(d, QStringLiteral("use-texture-render")); });
    if (!option.isEmpty())
        return Outcome::ok(option == u"Y");
    return Outcome::ok(scenarioBool(u"platform.useTextureRender", false));
}

KV_STANDIN_HANDLER(mainHasGpuTextureRender)
{
    return Outcome::ok(scenarioBool(u"platform.gpuTextureRender", false));
}

KV_STANDIN_HANDLER(mainSupportedPrivacyModeImpls)
{
    return Outcome::ok(jsonOr(u"platform.privacyModeImpls", QJsonArray()));
}

KV_STANDIN_HANDLER(mainDefaultPrivacyModeImpl)
{
    return Outcome::ok(scenarioText(u"platform.defaultPrivacyModeImpl"));
}

KV_STANDIN_HANDLER(mainCheckHwcodec)
{
    return Outcome::ok();
}

// --- Wallpaper, sound, recordings, printers and folders ---

KV_STANDIN_HANDLER(mainSupportRemoveWallpaper)
{
    return Outcome::ok(scenarioBool(u"platform.removeWallpaper", false));
}

// The stand-in leaves the wallpaper alone.
KV_STANDIN_HANDLER(mainTestWallpaper)
{
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainGetSoundInputs)
{
    const QJsonValue inputs = scenarioValue(u"platform.soundInputs");
    if (!inputs.isArray())
        return Outcome::ok(QStringList{QStringLiteral("Default input")});
    QStringList names;
    for (const QJsonValue &v : inputs.toArray())
        names.append(v.toString());
    return Outcome::ok(names);
}

KV_STANDIN_HANDLER(mainAudioSupportLoopback)
{
    return Outcome::ok(scenarioBool(u"platform.audioLoopback", true));
}

KV_STANDIN_HANDLER(mainVideoSaveDirectory)
{
    const QString configured = State::instance().read(
        [](const StateData &d) { return localOption(d, QStringLiteral("video-save-directory")); });
    if (!configured.isEmpty())
        return Outcome::ok(configured);
    QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (movies.isEmpty())
        movies = QDir::homePath();
    return Outcome::ok(
        scenarioText(u"platform.videoSaveDirectory",
                     movies + u'/' + scenarioText(u"app.name", QStringLiteral("Kalvenor"))));
}

KV_STANDIN_HANDLER(mainGetPrinterNames)
{
    return Outcome::ok(jsonOr(u"platform.printers", QJsonArray()));
}

KV_STANDIN_HANDLER(mainGetHomeDir)
{
    return Outcome::ok(scenarioText(u"platform.homeDir", QDir::homePath()));
}

// The core's home directory is not the stand-in's state directory; nothing to keep.
KV_STANDIN_HANDLER(mainSetHomeDir)
{
    return Outcome::ok();
}

// --- Displays, Wayland, clipboard and RDP sharing ---

KV_STANDIN_HANDLER(mainGetDisplays)
{
    return Outcome::ok(
        jsonOr(u"platform.displays", QJsonArray{QJsonObject{{QStringLiteral("x"), 0},
                                                            {QStringLiteral("y"), 0},
                                                            {QStringLiteral("w"), 1920},
                                                            {QStringLiteral("h"), 1080}}}));
}

KV_STANDIN_HANDLER(mainGetMainDisplay)
{
    return Outcome::ok(jsonOr(u"platform.mainDisplay", QJsonObject{{QStringLiteral("w"), 1920},
                                                                   {QStringLiteral("h"), 1080}}));
}

KV_STANDIN_HANDLER(mainCurrentIsWayland)
{
    return Outcome::ok(scenarioBool(u"platform.wayland", false));
}

// "get" answers the stored token (the scenario's "platform.waylandRestoreToken" until it is
// cleared); "clear" forgets it and answers "".
KV_STANDIN_HANDLER(mainHandleWaylandScreencastRestoreToken)
{
    const QString key = call.text("key");
    const QString value = call.text("value");
    if (value == u"clear") {
        State::instance().write([&](StateData &d) {
            d.misc.insert(QStringLiteral("cleared:") + key, QStringLiteral("Y"));
        });
        return Outcome::ok(saveFailure()); // an error text is shown to the user
    }
    if (value == u"get") {
        const bool cleared = State::instance().read([&](const StateData &d) {
            return d.misc.value(QStringLiteral("cleared:") + key) == u"Y";
        });
        return Outcome::ok(cleared ? QString() : scenarioText(u"platform.waylandRestoreToken"));
    }
    return Outcome::ok(QString());
}

KV_STANDIN_HANDLER(mainHasFileClipboard)
{
    return Outcome::ok(scenarioBool(u"platform.fileClipboard", true));
}

KV_STANDIN_HANDLER(mainIsShareRdp)
{
    return Outcome::ok(State::instance().read(
        [](const StateData &d) { return d.misc.value(QStringLiteral("share-rdp")) == u"Y"; }));
}

KV_STANDIN_HANDLER(mainSetShareRdp)
{
    const bool enable = call.arg("enable").toBool();
    State::instance().write([&](StateData &d) {
        if (enable)
            d.misc.insert(QStringLiteral("share-rdp"), QStringLiteral("Y"));
        else
            d.misc.remove(QStringLiteral("share-rdp"));
    });
    return Outcome::ok();
}

// --- Connection manager's configuration ---

// The scenario's "cm.<name>" as text; "hide_cm" is "" (shown) by default.
KV_STANDIN_HANDLER(cmGetConfig)
{
    return Outcome::ok(scenarioText(QStringLiteral("cm.") + call.text("name")));
}

} // namespace standin
