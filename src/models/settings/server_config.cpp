/*
 * Carries the four server settings between installations as one line of text, and checks and
 * stores them. An import decodes the text at once, then stores it in a background task that awaits
 * setServerConfig and toasts the outcome. setServerConfig writes the options only after every
 * check has passed. Window and form can go while a coroutine is suspended, so both are held
 * through QPointer and tested again after waiting.
 */
#include "models/settings/server_config.h"

#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <exception>

namespace kv {

namespace {

// encode writes and decode reads these member names; changing one makes texts exported earlier
// lose that setting on import.
const QString kHost = QStringLiteral("host");
const QString kRelay = QStringLiteral("relay");
const QString kApi = QStringLiteral("api");
const QString kKey = QStringLiteral("key");

// A JSON string literal: quotes, backslashes and control characters escaped, every other
// character as itself.
QString jsonString(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\b':
            out += QStringLiteral("\\b");
            break;
        case u'\f':
            out += QStringLiteral("\\f");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (ch.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    out += u'"';
    return out;
}

// Works on its own copy. Reversing twice gives the text back, so encode and decode share it.
QString reversed(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

// Base64 in either alphabet, with or without its "=" padding; none for anything else.
std::optional<QByteArray> decodeBase64(QString text)
{
    // Folds the standard alphabet into the URL-safe one, so that a single decoder setting serves
    // both.
    text.replace(u'+', u'-').replace(u'/', u'_');
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u'=')
        --end;
    const qsizetype padding = text.size() - end;
    text.truncate(end);
    // Without padding, one character over a multiple of four carries only 6 bits, too few for a
    // byte.
    if (padding > 2 || text.size() % 4 == 1)
        return std::nullopt;
    // Runs before toLatin1, which cannot represent every character. It also refuses a "=" inside
    // the text, as only trailing ones were cut.
    for (const QChar ch : std::as_const(text)) {
        const char16_t c = ch.unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
              c == u'-' || c == u'_'))
            return std::nullopt;
    }
    // Padding may be left out but not be wrong: "QQ" and "QQ==" pass, "QQ=" makes three characters
    // and is refused.
    if (padding > 0 && (text.size() + padding) % 4 != 0)
        return std::nullopt;
    const auto result = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                             QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return result.decoded;
}

// Keeps two cases apart: a missing or null member is an empty text, while a number, list or other
// type is none and makes decode refuse the whole text.
std::optional<QString> memberText(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString removeTrailingSlash(QString text)
{
    text = text.trimmed();
    if (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

bool hasControlCharacter(QStringView text)
{
    return std::any_of(text.begin(), text.end(),
                       [](QChar ch) { return ch.category() == QChar::Other_Control; });
}

ServerConfig ServerConfig::make(const QString &idServer, const QString &relayServer,
                                const QString &apiServer, const QString &key)
{
    return ServerConfig{idServer.trimmed(), relayServer.trimmed(), apiServer.trimmed(),
                        key.trimmed()};
}

ServerConfig ServerConfig::fromOptions(const QVariantMap &options)
{
    // A missing option is a null QVariant, so both cases end as an empty text.
    auto value = [&options](const char *key) {
        const QVariant v = options.value(QString::fromLatin1(key));
        return v.isNull() ? QString() : v.toString();
    };
    return ServerConfig{value("custom-rendezvous-server"), value("relay-server"),
                        value("api-server"), value("key")};
}

QString ServerConfig::encode() const
{
    // Joined by hand to keep the order host, relay, api, key; QJsonObject would sort the members
    // by name and change the exported text.
    const QString json = u'{' + jsonString(kHost) + u':' + jsonString(idServer.trimmed()) + u',' +
                         jsonString(kRelay) + u':' + jsonString(relayServer.trimmed()) + u',' +
                         jsonString(kApi) + u':' + jsonString(apiServer.trimmed()) + u',' +
                         jsonString(kKey) + u':' + jsonString(key.trimmed()) + u'}';
    // UTF-8, which is what every importer decodes.
    const QByteArray base64 = json.toUtf8().toBase64(QByteArray::Base64UrlEncoding);
    // The JSON starts with {"h, which is "eyJo" in base64, so an exported text ends in "oJye",
    // with any padding in front.
    return reversed(QString::fromLatin1(base64));
}

std::optional<ServerConfig> ServerConfig::decode(const QString &text, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<ServerConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parseError;
    // Trying plain JSON first is unambiguous, since a reversed base64 text ending in "oJye" never
    // parses as JSON. JSON that is not an object goes on to the base64 attempt.
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        const std::optional<QByteArray> bytes = decodeBase64(reversed(text));
        if (!bytes)
            return fail(QStringLiteral("FormatException: invalid base64"));
        // The detour through QString turns malformed UTF-8 into replacement characters, which the
        // JSON parser would otherwise reject.
        doc = QJsonDocument::fromJson(QString::fromUtf8(*bytes).toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return fail(QStringLiteral("FormatException: ") + parseError.errorString());
        if (!doc.isObject())
            return fail(QStringLiteral("TypeError: not a JSON object"));
    }
    const QJsonObject object = doc.object();
    const std::optional<QString> host = memberText(object, kHost);
    const std::optional<QString> relay = memberText(object, kRelay);
    const std::optional<QString> api = memberText(object, kApi);
    const std::optional<QString> key = memberText(object, kKey);
    // {"host":"a"} passes with three empty settings; {"host":1} is refused.
    if (!host || !relay || !api || !key)
        return fail(QStringLiteral("TypeError: a member is not a text"));
    for (const QString *value : {&*host, &*relay, &*api, &*key}) {
        // Trimmed for the test only, so "host" followed by a line break passes. The record keeps
        // the untrimmed texts; setServerConfig trims them before storing.
        if (hasControlCharacter(value->trimmed()))
            return fail(QStringLiteral("FormatException: a member holds a control character"));
    }
    return ServerConfig{*host, *relay, *api, *key};
}

// config is a copy, cleaned in place. The checks run from cheap to slow for the control characters
// and servers, and the first failure ends the call. A null form is allowed: the checks still run,
// but no error text is shown.
QCoro::Task<bool> setServerConfig(WindowContext &context, QPointer<ServerConfigForm> form,
                                  ServerConfig config, SignOutFunction signOut, bool writeFields)
{
    config.idServer = removeTrailingSlash(config.idServer);
    config.relayServer = removeTrailingSlash(config.relayServer);
    config.apiServer = removeTrailingSlash(config.apiServer);
    config.key = config.key.trimmed();
    if (form && writeFields) {
        const std::array<QString, 4> texts{config.idServer, config.relayServer, config.apiServer,
                                           config.key};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Null when the dialog lacks this field or has deleted it.
            if (QLineEdit *field = form->fields[i])
                field->setText(texts[i]);
        }
    }

    // A control character has no place in an address or a key.
    const std::array<QString, 4> cleaned{config.idServer, config.relayServer, config.apiServer,
                                         config.key};
    if (form)
        form->errors[3] = QString(); // the key has no other check
    // Runs before the first wait, so a refused value never reaches the core. The index is shared
    // with the form's errors.
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        if (!hasControlCharacter(cleaned[i]))
            continue;
        if (form && i < form->errors.size())
            form->errors[i] = translate(context, QStringLiteral("Invalid character"));
        co_return false;
    }

    // A reference cannot tell that its window has gone; this pointer turns null, and is tested
    // before context is used after a wait.
    QPointer<WindowContext> alive(&context);
    // The ID and relay servers are tested by the core, through the configured proxy.
    const std::array<QString, 2> servers{config.idServer, config.relayServer};
    // The index doubles as the error slot: 0 for the ID server, 1 for the relay. An empty server
    // is not tested, and a bad ID server ends the loop before the relay is tried.
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (servers[i].isEmpty())
            continue;
        const QString answer = co_await context.bind().mainTestIfValidServer(servers[i], true);
        if (!alive)
            co_return false;
        // An empty answer means the server passed; any other answer is a message to translate.
        // Setting the empty text also clears an earlier error of that field.
        const QString error = answer.isEmpty() ? QString() : translate(context, answer);
        if (form)
            form->errors[i] = error;
        if (!error.isEmpty())
            co_return false;
    }
    if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QStringLiteral("http://")) &&
        !config.apiServer.startsWith(QStringLiteral("https://"))) {
        if (form)
            form->errors[2] = translate(context, QStringLiteral("API Server")) +
                              QStringLiteral(": ") +
                              translate(context, QStringLiteral("invalid_http"));
        co_return false;
    }

    // Must be read before the options are written; afterwards the core could only report the new
    // server, and the change would go unnoticed.
    const QString oldApiServer = co_await context.bind().mainGetApiServer();
    // keys and values are paired by position, so their orders must match.
    const std::array<QString, 4> keys{QStringLiteral("custom-rendezvous-server"),
                                      QStringLiteral("relay-server"), QStringLiteral("api-server"),
                                      QStringLiteral("key")};
    const std::array<QString, 4> values{config.idServer, config.relayServer, config.apiServer,
                                        config.key};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The window may go during any of the writes, so it is tested before each one.
        if (!alive)
            co_return false;
        co_await alive->bind().mainSetOption(keys[i], values[i]);
    }
    if (!alive)
        co_return false;
    const QString newApiServer = co_await context.bind().mainGetApiServer();
    // All four options are stored by now, so the answer is true even though the sign-out is
    // skipped.
    if (!alive)
        co_return true;
    // Compares the core's own answers rather than config.apiServer, which may be empty. The
    // sign-out needs the old address, because the core has already moved to the new one.
    if (!oldApiServer.isEmpty() && oldApiServer != newApiServer && signOut) {
        FFI *ffi = context.registry().find<FFI>();
        if (ffi && !ffi->userModel().userName.value().isEmpty())
            signOut(oldApiServer);
    }
    co_return true;
}

namespace {

// Outlives the importConfig call that starts it, so it takes copies and guarded pointers instead
// of references.
QCoro::Task<> storeImported(QPointer<WindowContext> alive, QPointer<ServerConfigForm> form,
                            ServerConfig config, ToastFunction showToast, SignOutFunction signOut)
{
    bool stored = false;
    try {
        stored = co_await setServerConfig(*alive, form, config, std::move(signOut));
    } catch (const std::exception &e) {
        // An exception ends here with a log line and no toast.
        debugPrint(QStringLiteral("Failed to import server config: ") +
                   QString::fromLocal8Bit(e.what()));
        co_return;
    }
    // The window is needed for the translation, so without it the outcome is not shown.
    if (!alive || !showToast)
        co_return;
    const QString text = stored ? QStringLiteral("Import server configuration successfully")
                                : QStringLiteral("Invalid server configuration");
    showToast(translate(*alive, text));
}

} // namespace

std::optional<ServerConfig> importConfig(WindowContext &context, QPointer<ServerConfigForm> form,
                                         std::optional<QString> text, ToastFunction showToast,
                                         SignOutFunction signOut)
{
    // Captures by reference, so it may be used only before showToast is moved into the task below.
    auto toast = [&](const char *message) {
        if (showToast)
            showToast(translate(context, QString::fromLatin1(message)));
    };
    // No text and a blank text are treated alike.
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) {
        toast("Clipboard is empty");
        return std::nullopt;
    }
    QString error;
    const std::optional<ServerConfig> config = ServerConfig::decode(trimmed, &error);
    if (!config) {
        debugPrint(QStringLiteral("Invalid server config: ") + error);
        toast("Invalid server configuration");
        return std::nullopt;
    }
    // The record is still answered, though nothing is stored: a returned value does not tell the
    // caller that a store has begun.
    if (config->idServer.isEmpty()) {
        toast("Invalid server configuration");
        return config;
    }
    // Not awaited: the caller gets the record before the checks have finished, and learns the
    // outcome only through the toast.
    startTask(storeImported(QPointer<WindowContext>(&context), form, *config, std::move(showToast),
                            std::move(signOut)),
              QStringLiteral("storeImported: "));
    return config;
}

std::optional<ServerConfig> importConfigFromClipboard(WindowContext &context,
                                                      QPointer<ServerConfigForm> form,
                                                      ToastFunction showToast,
                                                      SignOutFunction signOut)
{
    // Stays none without a clipboard, which importConfig reports as an empty one.
    std::optional<QString> text;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        text = clipboard->text();
    return importConfig(context, form, text, std::move(showToast), std::move(signOut));
}

QString exportConfig(WindowContext &context, const ServerConfig &config)
{
    // Only trims; none of setServerConfig's checks run, and a trailing "/" stays in the text until
    // an import stores it.
    const QString text =
        ServerConfig::make(config.idServer, config.relayServer, config.apiServer, config.key)
            .encode();
    debugPrint(QStringLiteral("ServerConfig export: ") + text);
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
    return translate(context, QStringLiteral("Export server configuration successfully"));
}

} // namespace kv
