/*
 * Answers HTTP requests from an in-memory ServerState and lets a test bend the answers.
 * handleRequest turns each request into a Request. Paths under /_fixture/ go to control, which
 * reads or changes the log, the state and the fault list; other requests are inflated if gzipped,
 * logged, matched against the faults and answered by the fault or by the state. The reply is
 * written to the socket as raw HTTP text, late, without end or not at all if the fault says so.
 * url depends on the port that start stored.
 */
#include "account_server.h"

#include "utils/gzip.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

namespace accountserver {

namespace {

// The largest body a compressed request may inflate to.
constexpr qsizetype kMaxInflatedBody = 64 * 1024 * 1024;

// These upper-case names are what faultFor and control compare with, so a method added here must
// be spelled as Fault::fromJson stores it, in upper case.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    // A fault may carry a status not listed here: 503 gives the line "HTTP/1.1 503 Status".
    default:
        return "Status";
    }
}

// Members of a JSON body that a printed line never shows.
bool secretMember(const QString &key)
{
    // Names match exactly, case included, so a new secret member of a request body has to be added
    // here to stay out of the printout.
    static const QStringList secrets = {
        QStringLiteral("password"), QStringLiteral("verificationCode"), QStringLiteral("tfaCode"),
        QStringLiteral("secret"),   QStringLiteral("access_token"),     QStringLiteral("hash"),
    };
    return secrets.contains(key);
}

// Works on a copy and descends through objects and arrays. A secret member keeps its key but loses
// its whole value, even a nested one: {"a":{"password":"x"}} becomes
// {"a":{"password":"<hidden>"}}.
QJsonValue hideSecrets(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject out = value.toObject();
        for (auto it = out.begin(); it != out.end(); ++it)
            *it =
                secretMember(it.key()) ? QJsonValue(QStringLiteral("<hidden>")) : hideSecrets(*it);
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(hideSecrets(v));
        return out;
    }
    return value;
}

QJsonObject failure(const QString &message)
{
    return {{QStringLiteral("error"), message}};
}

Reply jsonReply(const QJsonValue &value, int status = 200)
{
    // A document holds only an array or an object at its root, so any other value turns into {}.
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, doc.toJson(QJsonDocument::Compact)};
}

} // namespace

// Rejects only a bad path or a bad "endless"; members of the wrong type fall back to the defaults
// of the QJsonValue conversions, such as 0 or false. error may be null.
std::optional<Fault> Fault::fromJson(const QJsonObject &json, QString *error)
{
    Fault fault;
    fault.path = json.value(QStringLiteral("path")).toString();
    if (!fault.path.startsWith(u'/')) {
        if (error)
            *error = QStringLiteral("a fault needs a \"path\" that starts with /");
        return std::nullopt;
    }
    // Upper-cased so that "get" matches the "GET" of methodName. Without a method this stays empty
    // and the fault applies to all of them.
    fault.method = json.value(QStringLiteral("method")).toString().toUpper().toLatin1();
    if (json.contains(QStringLiteral("status")))
        fault.status = json.value(QStringLiteral("status")).toInt();
    // A string is sent as it stands, so a fault can answer with something that isn't JSON. A body
    // without a status implies 200.
    if (json.contains(QStringLiteral("body"))) {
        const QJsonValue body = json.value(QStringLiteral("body"));
        if (body.isString())
            fault.body = body.toString().toUtf8();
        else if (body.isArray())
            fault.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        else
            fault.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        if (!fault.status)
            fault.status = 200;
    }
    // Keeps the rule that a status comes with a body, which handleRequest relies on when it
    // dereferences both after testing the status alone.
    if (fault.status && !fault.body)
        fault.body = QByteArray();
    fault.delayMs = json.value(QStringLiteral("delayMs")).toInt();
    fault.hang = json.value(QStringLiteral("hang")).toBool();
    // Tested by presence, since 0 is a total worth injecting too.
    if (json.contains(QStringLiteral("total")))
        fault.total = json.value(QStringLiteral("total")).toInteger();
    fault.noCharset = json.value(QStringLiteral("noCharset")).toBool();
    fault.endless = json.value(QStringLiteral("endless")).toString().toLatin1();
    if (!fault.endless.isEmpty() && fault.endless != "chunked" && fault.endless != "gzip") {
        if (error)
            *error = QStringLiteral("\"endless\" is \"chunked\" or \"gzip\"");
        return std::nullopt;
    }
    return fault;
}

EndlessBody::EndlessBody(bool gzip) : m_gzip(gzip)
{
    if (!gzip) {
        // The bracket and 65535 blanks make 64 KiB. Blanks are legal before an array's first
        // element, so a JSON parser has no reason to stop reading.
        m_first = '[' + QByteArray(64 * 1024 - 1, ' ');
        m_repeated = QByteArray(64 * 1024, ' ');
        return;
    }
    // After a full flush the compressor refers to nothing before it, so the part between two
    // flushes may follow itself for ever: the stream never reaches its end.
    z_stream stream{};
    // 15 is the largest window; adding 16 makes zlib write a gzip header instead of a zlib one.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1024 * 1024, '\0');
    const auto flushed = [&stream, &zeros] {
        // Room for the worst case of the whole megabyte plus the flush marker, so a single deflate
        // call is enough; the unused tail is cut off below.
        QByteArray out(qsizetype(deflateBound(&stream, uLong(zeros.size()))) + 64,
                       Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
        stream.avail_in = uInt(zeros.size());
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - qsizetype(stream.avail_out));
        return out;
    };
    // The order matters: the first piece holds the gzip header, which may occur only once, and the
    // second is the one fit for repeating. Without Z_FINISH no trailer is written.
    m_first = flushed();
    m_repeated = flushed();
    deflateEnd(&stream);
}

QByteArray EndlessBody::head() const
{
    return QByteArrayLiteral("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Transfer-Encoding: chunked\r\n") +
           (m_gzip ? QByteArrayLiteral("Content-Encoding: gzip\r\n") : QByteArray()) + "\r\n";
}

QByteArray EndlessBody::next()
{
    // exchange returns the old flag, so the first call picks m_first and later ones m_repeated.
    const QByteArray &piece = std::exchange(m_started, true) ? m_repeated : m_first;
    // A chunk's size is in hexadecimal: 65536 bytes are announced as "10000". The zero-sized chunk
    // that would end the body is never produced.
    return QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
}

// Header names are lower-cased for lookup; if a name occurs twice, the later value replaces the
// earlier. Unlike printable, this masks nothing.
QJsonObject LoggedRequest::toJson() const
{
    QJsonObject headerObject;
    for (const auto &[name, value] : headers)
        headerObject.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    return {{QStringLiteral("method"), QString::fromLatin1(method)},
            {QStringLiteral("path"), path},
            {QStringLiteral("query"), query},
            {QStringLiteral("headers"), headerObject},
            {QStringLiteral("body"), QString::fromUtf8(body)}};
}

QString LoggedRequest::printable(int status) const
{
    QString line = QStringLiteral("%1 %2").arg(QString::fromLatin1(method), path);
    if (!query.isEmpty())
        line += u'?' + query;
    line += status ? QStringLiteral(" -> %1").arg(status) : QStringLiteral(" -> (hang)");
    // Of the headers only the presence of Authorization is shown.
    for (const auto &[name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0)
            line += QStringLiteral(" [authorization: <hidden>]");
    }
    if (!body.isEmpty()) {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error == QJsonParseError::NoError) {
            const QJsonValue shown =
                hideSecrets(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
            const QJsonDocument out =
                shown.isArray() ? QJsonDocument(shown.toArray()) : QJsonDocument(shown.toObject());
            line += u' ' + QString::fromUtf8(out.toJson(QJsonDocument::Compact));
        } else {
            // A body that doesn't parse can't be searched for secret members, so only its size is
            // printed.
            line += QStringLiteral(" <%1 bytes>").arg(body.size());
        }
    }
    return line;
}

// m_seedState must be declared before m_state: members are initialized in that order, and the copy
// has to be taken before seedState is moved from.
AccountServer::AccountServer(ServerState seedState, QObject *parent)
    : QAbstractHttpServer(parent), m_seedState(seedState), m_state(std::move(seedState))
{}

// error must not be null here, unlike in Fault::fromJson.
std::optional<ServerState> AccountServer::readSeed(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Covers both text that doesn't parse and valid JSON with an array at its root.
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return std::nullopt;
    }
    QString seedError;
    std::optional<ServerState> state = ServerState::fromSeed(doc.object(), &seedError);
    if (!state)
        *error = QStringLiteral("%1: %2").arg(path, seedError);
    return state;
}

quint16 AccountServer::start(quint16 port)
{
    // Loopback only: the fixture is never reachable from another machine.
    m_port = listen(QHostAddress::LocalHost, port);
    return m_port;
}

QUrl AccountServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// A path has at most one fault: a new one replaces the old even if their methods differ, and goes
// to the end of the search order.
void AccountServer::setFault(const Fault &fault)
{
    clearFaults(fault.path);
    m_faults.append(fault);
}

void AccountServer::clearFaults(const QString &path)
{
    if (path.isEmpty())
        m_faults.clear();
    else
        m_faults.removeIf([&](const Fault &f) { return f.path == path; });
}

void AccountServer::reset()
{
    // Copied, not moved, so that the seed is still there for the next reset.
    m_state = m_seedState;
    m_log.clear();
    m_faults.clear();
}

const Fault *AccountServer::faultFor(const Request &request) const
{
    for (const Fault &fault : m_faults) {
        if (!fault.method.isEmpty() && fault.method != request.method)
            continue;
        const bool prefix = fault.path.endsWith(u'*');
        if (prefix ? request.path.startsWith(fault.path.chopped(1)) : request.path == fault.path)
            return &fault;
    }
    return nullptr;
}

Reply AccountServer::control(const Request &request)
{
    // Control bodies are read as plain JSON, without inflating. One that doesn't parse acts as an
    // empty object.
    const QJsonDocument body = QJsonDocument::fromJson(request.body);
    if (request.path == u"/_fixture/log" && request.method == "GET") {
        QJsonArray entries;
        for (const LoggedRequest &entry : m_log)
            entries.append(entry.toJson());
        return jsonReply(entries);
    }
    if (request.path == u"/_fixture/log" && request.method == "DELETE") {
        clearLog();
        return {200, {}};
    }
    if (request.path == u"/_fixture/reset" && request.method == "POST") {
        reset();
        return {200, {}};
    }
    if (request.path == u"/_fixture/fault" && request.method == "POST") {
        QString error;
        const std::optional<Fault> fault = Fault::fromJson(body.object(), &error);
        if (!fault)
            return jsonReply(failure(error), 400);
        setFault(*fault);
        return {200, {}};
    }
    if (request.path == u"/_fixture/fault" && request.method == "DELETE") {
        // A missing path yields an empty string, which clearFaults takes as every fault.
        clearFaults(body.object().value(QStringLiteral("path")).toString());
        return {200, {}};
    }
    return jsonReply(failure(QStringLiteral("Not found")), 404);
}

bool AccountServer::handleRequest(const QHttpServerRequest &httpRequest, QTcpSocket *socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    request.path = httpRequest.url().path();
    request.query = httpRequest.query();
    for (const auto &[name, value] : httpRequest.headers())
        request.headers.insert(name.toLower(), value);
    request.body = httpRequest.body();

    Reply reply;
    bool noCharset = false;
    int delayMs = 0;
    bool hang = false;
    QByteArray endless;
    // Control requests bypass the log and the faults, so a test's own calls don't show up in what
    // it inspects.
    if (request.path.startsWith(u"/_fixture/")) {
        reply = control(request);
    } else {
        bool bodyOk = true;
        if (request.headers.value("content-encoding").trimmed().toLower() == "gzip") {
            const std::optional<QByteArray> inflated =
                kv::gzipInflate(request.body, kMaxInflatedBody);
            bodyOk = inflated.has_value();
            if (inflated)
                request.body = *inflated;
        }
        LoggedRequest entry{request.method, request.path,
                            request.query.toString(QUrl::FullyDecoded), httpRequest.headers(),
                            request.body};
        // Logged before any answer is chosen, so faulted, hanging and broken requests are recorded
        // as well. After a failed inflate the entry holds the body as received.
        m_log.append(entry);

        const Fault *fault = faultFor(request);
        // A broken body outranks the fault's answer. A fault with a status skips the state, but
        // one that only delays, hangs or never ends still runs the endpoint, so its changes take
        // effect.
        if (!bodyOk)
            reply = jsonReply(failure(QStringLiteral("Broken gzip body")), 400);
        else if (fault && fault->status)
            reply = {*fault->status, *fault->body};
        else
            reply = m_state.handle(request);
        if (fault) {
            if (fault->total) {
                // A reply that isn't an object is replaced by one holding just "total".
                QJsonObject object = QJsonDocument::fromJson(reply.body).object();
                object.insert(QStringLiteral("total"), *fault->total);
                reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
            }
            noCharset = fault->noCharset;
            delayMs = fault->delayMs;
            hang = fault->hang;
            endless = fault->endless;
        }
        // The fault's settings were copied to locals above, so a slot may change the fault list
        // here without harm to the rest.
        emit requestServed(entry, hang ? 0 : reply.status);
    }
    // True tells the base class that the request is taken care of; the socket stays open with
    // nothing written. A hang outranks "endless", which in turn ignores the delay.
    if (hang)
        return true;
    if (!endless.isEmpty()) {
        // Written as fast as the connection takes it, until the client goes.
        auto body = std::make_shared<EndlessBody>(endless == "gzip");
        socket->write(body->head());
        // Tops the socket's queue up to about 1 MiB and stops; bytesWritten calls it again as data
        // drains, which bounds memory. The connection's copy of the shared pointer keeps the body
        // alive.
        const auto more = [socket, body] {
            while (socket->bytesToWrite() < 1024 * 1024)
                socket->write(body->next());
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return true;
    }

    QByteArray body = reply.body;
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += noCharset ? "Content-Type: application/json\r\n"
                      : "Content-Type: application/json; charset=utf-8\r\n";
    if (reply.mayCompress && request.headers.value("accept-encoding").contains("gzip")) {
        body = kv::gzipCompress(body);
        head += "Content-Encoding: gzip\r\n";
    }
    // Counted after compression, because the length must be that of the bytes sent.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    const QByteArray response = head + body;
    // The client may leave during the delay; the pointer turns null when the socket is deleted,
    // and the late answer is dropped.
    QPointer<QTcpSocket> target(socket);
    if (delayMs <= 0) {
        socket->write(response);
    } else {
        QTimer::singleShot(delayMs, this, [target, response] {
            if (target)
                target->write(response);
        });
    }
    return true;
}

void AccountServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // The zero length tells the client that the reply is complete without waiting for the
    // connection to close.
    socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

} // namespace accountserver
