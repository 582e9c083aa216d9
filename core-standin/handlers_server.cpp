// Server, HTTP and account operations, without the URL-scheme ones
// (mainStartIpcUrlServer, sendUrlScheme), which belong to the event plane.
//
// Relayed HTTP requests are answered from the scenario ("server.http"); a request that it
// does not answer is really made when its host is this machine (relay_http.h), and fails
// otherwise. Server addresses are checked for their form only, and the update check
// answers the scenario's URL. The SOCKS settings are kept in the persistent state. The
// identity-provider sign-in is in handlers_sign_in.cpp.
#include "dispatch.h"
#include "events.h"
#include "relay_http.h"
#include "scenario.h"
#include "state.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <mutex>
#include <optional>

namespace standin {

namespace {

struct HttpRequest {
    QJsonValue answer; // the scenario's entry
    int pendingPolls = 0;
};

struct Memory {
    std::mutex mutex;
    QHash<QString, HttpRequest> http;
};

Memory &memory()
{
    static Memory *m = new Memory;
    return *m;
}

// The scenario's own entry for an URL: the exact URL, else the URL without its query.
std::optional<QJsonValue> scriptedEntry(const QString &url)
{
    const QJsonObject http = scenarioObject(u"server.http");
    if (http.contains(url))
        return http.value(url);
    const QString withoutQuery =
        QUrl(url).adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
    if (http.contains(withoutQuery))
        return http.value(withoutQuery);
    return std::nullopt;
}

// The scenario's entry for an URL, else its "*" entry.
QJsonValue httpEntry(const QString &url)
{
    return scriptedEntry(url).value_or(scenarioObject(u"server.http").value(QStringLiteral("*")));
}

// Checks a server address: "host", "host:port", or with a scheme "scheme://host[:port]".
QString serverError(QString server)
{
    server = server.trimmed();
    const QJsonObject invalid = scenarioObject(u"server.invalidServers");
    if (invalid.contains(server))
        return invalid.value(server).toString();
    const qsizetype scheme = server.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        // What stands before "://" must be a scheme: a letter, then letters, digits, "+", "-"
        // or ".".
        static const auto *schemeForm =
            new QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*$"));
        if (!schemeForm->match(server.left(scheme)).hasMatch())
            return QStringLiteral("Invalid server");
        server = server.mid(scheme + 3);
    }
    if (server.endsWith(u'/'))
        server.chop(1);
    QString host = server;
    QString port;
    if (server.startsWith(u'[')) { // [IPv6] or [IPv6]:port
        const qsizetype close = server.indexOf(u']');
        if (close < 0)
            return QStringLiteral("Invalid server");
        host = server.mid(1, close - 1);
        const QString rest = server.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return QStringLiteral("Invalid server");
        port = rest.mid(1);
        if (rest == u":")
            return QStringLiteral("Invalid port");
    } else if (server.count(u':') == 1) { // host:port (more colons: a bare IPv6 address)
        const qsizetype colon = server.indexOf(u':');
        host = server.left(colon);
        port = server.mid(colon + 1);
        if (port.isEmpty())
            return QStringLiteral("Invalid port");
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const int number = port.toInt(&ok);
        if (!ok || number <= 0 || number > 65535)
            return QStringLiteral("Invalid port");
    }
    const QString allowed = QStringLiteral("-._:%");
    if (host.isEmpty())
        return QStringLiteral("Invalid server");
    for (const QChar ch : host) {
        if (!ch.isLetterOrNumber() && !allowed.contains(ch))
            return QStringLiteral("Invalid server");
    }
    return QString();
}

} // namespace

// The account server: the option "api-server"; else derived from "custom-rendezvous-server"
// (its host, port 21114); else the scenario's "server.apiServer" ("" by default: none).
KV_STANDIN_HANDLER(mainGetApiServer)
{
    const auto [api, rendezvous] = State::instance().read([](const StateData &d) {
        return std::pair{globalOption(d, QStringLiteral("api-server")).trimmed(),
                         globalOption(d, QStringLiteral("custom-rendezvous-server")).trimmed()};
    });
    if (!api.isEmpty())
        return Outcome::ok(api);
    if (!rendezvous.isEmpty()) {
        QString host = rendezvous;
        const qsizetype colon = host.lastIndexOf(u':');
        if (colon > 0 && !host.endsWith(u']'))
            host = host.left(colon);
        return Outcome::ok(QStringLiteral("http://%1:21114").arg(host));
    }
    return Outcome::ok(scenarioText(u"server.apiServer"));
}

KV_STANDIN_HANDLER(mainIsUsingPublicServer)
{
    const QJsonValue forced = scenarioValue(u"server.usingPublicServer");
    if (forced.isBool())
        return Outcome::ok(forced.toBool());
    return Outcome::ok(State::instance().read([](const StateData &d) {
        return globalOption(d, QStringLiteral("custom-rendezvous-server")).trimmed().isEmpty();
    }));
}

KV_STANDIN_HANDLER(mainTestIfValidServer)
{
    return Outcome::ok(serverError(call.text("server")));
}

KV_STANDIN_HANDLER(mainGetSocks)
{
    return Outcome::ok(State::instance().read([](const StateData &d) { return d.socks; }));
}

KV_STANDIN_HANDLER(mainSetSocks)
{
    const QString proxy = call.text("proxy");
    const QStringList socks =
        proxy.isEmpty() ? QStringList()
                        : QStringList{proxy, call.text("username"), call.text("password")};
    State::instance().write([&](StateData &d) { d.socks = socks; });
    return Outcome::ok();
}

// A proxy is in use when a SOCKS proxy is set, unless the scenario decides.
KV_STANDIN_HANDLER(mainGetProxyStatus)
{
    const QJsonValue forced = scenarioValue(u"server.proxy");
    if (forced.isBool())
        return Outcome::ok(forced.toBool());
    return Outcome::ok(
        State::instance().read([](const StateData &d) { return !d.socks.value(0).isEmpty(); }));
}

KV_STANDIN_HANDLER(mainHttpRequest)
{
    const QString url = call.text("url");
    // A request to this machine that the scenario does not script is really made; like any
    // new request to an URL text, it replaces the earlier one's state.
    if (!scriptedEntry(url) &&
        relay::start(url, call.text("method"), call.arg("body"), call.text("header"))) {
        std::lock_guard lock(memory().mutex);
        memory().http.remove(url);
        return Outcome::ok();
    }
    relay::forget(url);
    HttpRequest request;
    request.answer = httpEntry(url);
    request.pendingPolls =
        request.answer.isObject()
            ? request.answer.toObject().value(QStringLiteral("pendingPolls")).toInt()
            : 0;
    std::lock_guard lock(memory().mutex);
    memory().http.insert(url, request);
    return Outcome::ok();
}

// " " while the request "runs" (the entry's "pendingPolls" answers), null when it failed
// (no entry, or an entry that is null or false), otherwise the answer JSON
// {"status_code", "headers", "body"}; an entry that is a text is the answer as it is.
KV_STANDIN_HANDLER(mainGetHttpStatus)
{
    const QString url = call.text("url");
    if (const std::optional<QVariant> relayed = relay::status(url))
        return Outcome::ok(*relayed);
    Memory &m = memory();
    std::lock_guard lock(m.mutex);
    auto it = m.http.find(url);
    if (it == m.http.end())
        return Outcome::ok(QVariant());
    if (it->pendingPolls > 0) {
        --it->pendingPolls;
        return Outcome::ok(QStringLiteral(" "));
    }
    const QJsonValue entry = it->answer;
    if (entry.isString())
        return Outcome::ok(entry.toString());
    if (!entry.isObject())
        return Outcome::ok(QVariant());
    const QJsonObject e = entry.toObject();
    const QJsonValue body = e.value(QStringLiteral("body"));
    QString bodyText;
    if (body.isString())
        bodyText = body.toString();
    else if (body.isObject() || body.isArray())
        bodyText = jsonText(body);
    return Outcome::ok(jsonText(QJsonObject{
        {QStringLiteral("status_code"), e.value(QStringLiteral("status_code")).toInt(200)},
        {QStringLiteral("headers"), e.value(QStringLiteral("headers")).toObject()},
        {QStringLiteral("body"), bodyText},
    }));
}

// Answers with the global event "check_software_update_finish" carrying the scenario's
// "server.softwareUpdateUrl" ("" by default: no update).
KV_STANDIN_HANDLER(mainGetSoftwareUpdateUrl)
{
    emitToWindowOf(call.port,
                   jsonText(QJsonObject{
                       {QStringLiteral("name"), QStringLiteral("check_software_update_finish")},
                       {QStringLiteral("url"), scenarioText(u"server.softwareUpdateUrl")},
                   }));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(mainUriPrefixSync)
{
    return Outcome::ok(scenarioText(u"app.uriPrefix", QStringLiteral("kalvenor://")));
}

} // namespace standin
