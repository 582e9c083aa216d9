#include "utils/http_service.h"

#include "async_reply.h"
#include "generated_bridge.h"
#include "run_later.h"
#include "utils/access_token.h"
#include "utils/debug_log.h"
#include "utils/gzip.h"
#include "utils/json_fields.h"
#include "utils/window_scope.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringEncoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <exception>

namespace kv {

HttpHeaders getHttpHeaders(WindowScope &context)
{
    return getHttpHeaders(storedAccessToken(context));
}

HttpHeaders getHttpHeaders(const QString &token)
{
    if (!token.isEmpty() && !isUsableAccessToken(token))
        return {};
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toLatin1()}};
}

void applyHttpHeaders(QNetworkRequest &request, const HttpHeaders &headers)
{
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
}

namespace {

QString charsetOf(const QString &contentType)
{
    for (const QString &part : contentType.split(u';')) {
        const QString item = part.trimmed();
        if (item.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) {
            QString name = item.mid(8).trimmed().toLower();
            if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
                name = name.mid(1, name.size() - 2);
            return name;
        }
    }
    return {};
}

} // namespace

QString HttpResponse::charset() const
{
    return charsetOf(headers.value(QStringLiteral("content-type")));
}

QString decodeHttpResponse(const QByteArray &body)
{
    return QString::fromUtf8(body);
}

QString decodeHttpResponse(const HttpResponse &response)
{
    return decodeHttpResponse(response.body);
}

QString httpMethodName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::get:
        return QStringLiteral("get");
    case HttpMethod::post:
        return QStringLiteral("post");
    case HttpMethod::put:
        return QStringLiteral("put");
    case HttpMethod::del:
        return QStringLiteral("delete");
    }
    return QStringLiteral("get");
}

QCoro::Task<> HttpClient::acquireRelay(QString url)
{
    QPointer<HttpClient> self(this);
    while (self && m_relayBusy.contains(url)) {
        const QString released = co_await qCoro(this, &HttpClient::relayReleased);
        Q_UNUSED(released);
    }
    if (self)
        m_relayBusy.insert(url);
}

void HttpClient::releaseRelay(const QString &url)
{
    if (m_relayBusy.remove(url))
        emit relayReleased(url);
}

HttpClient &httpClient(WindowScope &context)
{
    if (HttpClient *client = context.registry().find<HttpClient>())
        return *client;
    return context.registry().put(std::make_shared<HttpClient>(), QString(), true);
}

HttpResponse parseHttpResponse(const QString &answer)
{
    const auto fail = [](const QString &error) {
        return HttpError(QStringLiteral("Failed to parse response: ") + error);
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw fail(error.errorString());
    if (!doc.isObject())
        throw fail(QStringLiteral("the answer is not an object"));
    const QJsonObject object = doc.object();
    const QJsonValue body = object.value(QStringLiteral("body"));
    if (!body.isString())
        throw fail(QStringLiteral("\"body\" is not a text"));
    const QJsonValue headers = object.value(QStringLiteral("headers"));
    if (!headers.isObject())
        throw fail(QStringLiteral("\"headers\" is not an object"));
    const QJsonValue status = object.value(QStringLiteral("status_code"));
    if (!status.isDouble() || status.toDouble() != double(status.toInt()))
        throw fail(QStringLiteral("\"status_code\" is not an integer"));
    HttpResponse response;
    response.statusCode = status.toInt();
    const QJsonObject map = headers.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isString())
            throw fail(QStringLiteral("the header \"%1\" is not a text").arg(it.key()));
        response.headers.insert(it.key().toLower(), it.value().toString());
    }
    const QString charset = response.charset();
    // A body without a charset is UTF-8, as every answer of the account server is.
    QStringEncoder encoder(charset.isEmpty() ? "utf-8" : charset.toUtf8().constData());
    if (!encoder.isValid())
        throw fail(QStringLiteral("unknown charset \"%1\"").arg(charset));
    response.body = encoder.encode(body.toString());
    if (encoder.hasError())
        throw fail(QStringLiteral("the body cannot be encoded as %1").arg(charset));
    return response;
}

namespace {

constexpr qint64 kReadAhead = 256 * 1024;

QString tooLargeText(qint64 maxBytes)
{
    return QStringLiteral("The server's reply is too large (more than %1 MB)")
        .arg(double(maxBytes) / (1024 * 1024));
}

// The origin of a URL: its scheme, host and port (the scheme's port when none is written).
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isHttpUrl(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 ||
            url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect that the request follows as a GET without its body: 303 for any method but GET,
// 301 and 302 for a POST; the others keep the method and the body.
bool redirectsToGet(int status, HttpMethod method)
{
    return (status == 303 && method != HttpMethod::get) ||
           ((status == 301 || status == 302) && method == HttpMethod::post);
}

bool sameHeaderName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&name](const auto &header) { return sameHeaderName(header.first, name); });
}

// The errors the network access manager gives a reply that came whole with an HTTP error
// status: such a reply is an answer, not a failure of the transport.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// Sends one request and reads its reply within the client's bounds. The body is counted as
// it arrives, and so is what it inflates to when inflate is set (the request then asked for
// gzip itself, so the network access manager leaves the body as it came): a reply past the
// limit, announced, sent or inflated, ends the request at once and frees what it took. A
// failure of the transport fails the request even when a status line was read, so that a
// body cut short is never taken as the answer; a whole reply with an error status is one.
QCoro::Task<HttpResponse> sendOnce(HttpClient &client, QUrl url, HttpMethod method,
                                   HttpHeaders headers, std::optional<QByteArray> body,
                                   bool inflate, std::chrono::milliseconds timeLeft,
                                   std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    applyHttpHeaders(request, headers);
    // Redirects are followed by sendDirect, one request per hop, each checked first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    const qint64 maxBytes = client.maxReplyBytes();
    QNetworkReply *reply = nullptr;
    if (method == HttpMethod::get) {
        reply = client.network().get(request);
    } else {
        const QByteArray verb = httpMethodName(method).toUpper().toLatin1();
        reply = client.network().sendCustomRequest(request, verb, body.value_or(QByteArray()));
    }
    // The network thread reads ahead no further than this, so that a reply past the limit
    // is stopped close to it whatever the sender's pace. The bound lies past the limit: the
    // network thread pauses only once more than the limit waits here, which then ends the
    // reply. (An endless chunked body paused short of the limit and stopped later was seen
    // to keep the network thread reading it, never taking the abort.)
    reply->setReadBufferSize(maxBytes + kReadAhead);
    // A request with a body starts only from the event loop, and the bound set before that
    // reaches no reader on the network thread: it would read all that a sender sends while
    // this thread is busy. Set again from the event loop, the bound comes after the
    // request's start and before its body, which the network thread fetches through this
    // thread.
    QMetaObject::invokeMethod(
        reply, [reply, maxBytes] { reply->setReadBufferSize(maxBytes + kReadAhead); },
        Qt::QueuedConnection);
    enum class Abort { none, timedOut, tooLarge, unreadable, encoding };
    struct Progress {
        Abort abort = Abort::none;
        QByteArray encoding; // a content encoding that is not read
        qint64 received = 0; // the body's bytes as they came
        QByteArray body;
        std::optional<GzipInflater> inflater;
    };
    auto progress = std::make_shared<Progress>();
    const auto stop = [reply, progress](Abort why) {
        progress->abort = why;
        progress->body = QByteArray();
        progress->inflater.reset();
        reply->abort();
    };
    QTimer::singleShot(timeLeft, reply, [stop] { stop(Abort::timedOut); });
    QObject::connect(
        reply, &QNetworkReply::metaDataChanged, reply, [reply, progress, maxBytes, inflate, stop] {
            if (progress->abort != Abort::none)
                return;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes) {
                stop(Abort::tooLarge);
                return;
            }
            if (!inflate || progress->inflater || progress->received > 0)
                return;
            const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            if (encoding.isEmpty() || encoding == "identity")
                return;
            if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate") {
                progress->inflater.emplace(maxBytes);
                return;
            }
            progress->encoding = encoding.left(40);
            stop(Abort::encoding);
        });
    const auto take = [reply, progress, maxBytes, stop] {
        if (progress->abort != Abort::none)
            return;
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            return;
        if (available > maxBytes - progress->received) {
            stop(Abort::tooLarge);
            return;
        }
        const QByteArray piece = reply->read(available);
        progress->received += piece.size();
        if (!progress->inflater) {
            progress->body += piece;
            return;
        }
        const GzipInflater::State state = progress->inflater->write(piece);
        if (state == GzipInflater::State::tooLarge)
            stop(Abort::tooLarge);
        else if (state == GzipInflater::State::broken)
            stop(Abort::unreadable);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // The reply ends with its finished signal, or goes unfinished with the client when the
    // window closes; then the request fails later, from the event loop, so that the waiting
    // task always ends and frees its frame. The task goes on from the event loop too: an
    // abort signals the end before the network thread is told to drop the connection, and
    // a request sent in between could be given that connection, still full of the old body.
    auto state = std::make_shared<detail::ReplyState<void>>();
    auto settled = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, settled] {
        if (!std::exchange(*settled, true))
            runLater([state] { state->finish(); });
    });
    QObject::connect(reply, &QObject::destroyed, [state, settled] {
        if (std::exchange(*settled, true))
            return;
        runLater([state] {
            state->fail(
                std::make_exception_ptr(HttpError(QStringLiteral("The request was dropped"))));
        });
    });
    const QPointer<QNetworkReply> alive(reply);
    co_await detail::awaitReply<void>(state);
    if (!alive)
        throw HttpError(QStringLiteral("The request was dropped"));
    reply->deleteLater();
    take();
    switch (progress->abort) {
    case Abort::timedOut:
        throw HttpError(QStringLiteral("No answer within %1 s").arg(timeout.count() / 1000.0));
    case Abort::tooLarge:
        throw HttpError(tooLargeText(maxBytes));
    case Abort::unreadable:
        throw HttpError(QStringLiteral("The server's compressed reply cannot be read"));
    case Abort::encoding:
        throw HttpError(QStringLiteral("The server's reply is in an encoding that is not read (%1)")
                            .arg(QString::fromLatin1(progress->encoding)));
    case Abort::none:
        break;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!status.isValid() ||
        (error != QNetworkReply::NoError && !(status.toInt() >= 400 && isStatusError(error))))
        throw HttpError(reply->errorString());
    // A reply with an error status is taken as ended where the connection ended: its length
    // tells whether it came whole.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != progress->received)
        throw HttpError(QStringLiteral("The server's reply was cut short (%1 of %2 bytes)")
                            .arg(progress->received)
                            .arg(length.toLongLong()));
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
    if (progress->inflater) {
        if (progress->inflater->state() != GzipInflater::State::complete)
            throw HttpError(QStringLiteral("The server's compressed reply ends early"));
        // The body is given as inflated, so its length and encoding no longer apply.
        response.headers.remove(QStringLiteral("content-encoding"));
        response.headers.remove(QStringLiteral("content-length"));
        response.body = progress->inflater->takeOutput();
    } else {
        response.body = std::move(progress->body);
    }
    co_return response;
}

// Sends a request with the window's own client. A redirect is followed, one new request
// for each hop, up to kMaxRedirects of them and only within the first URL's origin, so that
// neither the token nor a request's body ever reaches another host; 307 and 308 keep the
// method and the body, the others that change them to GET do as every client does. The time
// limit holds for the whole chain.
QCoro::Task<HttpResponse> sendDirect(WindowScope &context, QUrl url, HttpMethod method,
                                     HttpHeaders headers, std::optional<QByteArray> body,
                                     std::chrono::milliseconds timeout)
{
    QPointer<WindowScope> alive(&context);
    // Unless the caller asked for an encoding itself (and then reads the body as it comes),
    // the compression is asked for here and undone here, within the reply limit.
    const bool inflate = !hasHeader(headers, QByteArrayLiteral("Accept-Encoding"));
    if (inflate)
        headers.append(qMakePair(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("gzip")));
    QDeadlineTimer deadline(timeout);
    QUrl target = url;
    for (int redirects = 0;; ++redirects) {
        const auto timeLeft =
            std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        if (timeLeft.count() <= 0)
            throw HttpError(QStringLiteral("No answer within %1 s").arg(timeout.count() / 1000.0));
        HttpResponse response = co_await sendOnce(httpClient(context), target, method, headers,
                                                  body, inflate, timeLeft, timeout);
        if (!alive)
            throw HttpError(QStringLiteral("The window was closed"));
        const QByteArray location = response.headers.value(QStringLiteral("location")).toLatin1();
        if (!isRedirectStatus(response.statusCode) || location.isEmpty())
            co_return response;
        const QUrl next = target.resolved(QUrl::fromEncoded(location));
        if (!isHttpUrl(next)) {
            const QString scheme = next.scheme().left(32);
            if (!next.isValid() || scheme.isEmpty())
                throw HttpError(QStringLiteral("The server redirected the request to an "
                                               "address that cannot be read"));
            throw HttpError(QStringLiteral("The server redirected the request to a \"%1:\" "
                                           "address, which is not followed")
                                .arg(scheme));
        }
        if (!sameOrigin(url, next))
            throw HttpError(
                QStringLiteral("The server redirected the request to another address "
                               "(%1), which is not followed")
                    .arg(next.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath |
                                              QUrl::RemoveQuery | QUrl::RemoveFragment)));
        if (redirects == HttpClient::kMaxRedirects)
            throw HttpError(QStringLiteral("The server redirected the request more than %1 times")
                                .arg(HttpClient::kMaxRedirects));
        if (redirectsToGet(response.statusCode, method)) {
            method = HttpMethod::get;
            body.reset();
            headers.removeIf([](const auto &header) {
                return sameHeaderName(header.first, QByteArrayLiteral("Content-Type")) ||
                       sameHeaderName(header.first, QByteArrayLiteral("Content-Encoding"));
            });
        }
        target = next;
    }
}

// Frees a URL text of the relay when the request ends, whichever way.
class RelayLease {
public:
    RelayLease(HttpClient &client, QString url) : m_client(&client), m_url(std::move(url)) {}
    ~RelayLease()
    {
        if (m_client)
            m_client->releaseRelay(m_url);
    }
    RelayLease(const RelayLease &) = delete;
    RelayLease &operator=(const RelayLease &) = delete;

private:
    QPointer<HttpClient> m_client;
    QString m_url;
};

QCoro::Task<HttpResponse> sendRelayed(WindowScope &context, QUrl url, HttpMethod method,
                                      HttpHeaders headers, std::optional<QString> body,
                                      std::chrono::milliseconds timeout)
{
    QPointer<WindowScope> alive(&context);
    const QString urlText = url.toString();
    QJsonObject headerMap;
    for (const auto &[name, value] : headers)
        headerMap.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    const QString headerText =
        QString::fromUtf8(QJsonDocument(headerMap).toJson(QJsonDocument::Compact));
    HttpClient &client = httpClient(context);
    co_await client.acquireRelay(urlText);
    if (!alive)
        throw HttpError(QStringLiteral("The HTTP request failed"));
    RelayLease lease(client, urlText);
    co_await context.bind().mainHttpRequest(urlText, httpMethodName(method), body, headerText);
    QElapsedTimer elapsed;
    elapsed.start();
    while (true) {
        if (!alive)
            throw HttpError(QStringLiteral("The HTTP request failed"));
        const std::optional<QString> state = co_await context.bind().mainGetHttpStatus(urlText);
        if (!state)
            throw HttpError(QStringLiteral("The HTTP request failed"));
        if (*state != u" ") {
            // The relayed body is bounded like a direct one.
            const qint64 maxBytes = httpClient(context).maxReplyBytes();
            if (state->size() > 2 * maxBytes)
                throw HttpError(tooLargeText(maxBytes));
            HttpResponse response = parseHttpResponse(*state);
            if (response.body.size() > maxBytes)
                throw HttpError(tooLargeText(maxBytes));
            co_return response;
        }
        // The same limit as the client's own requests.
        if (elapsed.elapsed() >= timeout.count())
            throw HttpError(QStringLiteral("The HTTP request failed"));
        co_await QCoro::sleepFor(HttpClient::kPollInterval);
    }
}

} // namespace

QCoro::Task<HttpResponse> sendRequest(WindowScope &context, QUrl url, HttpMethod method,
                                      std::optional<HttpHeaders> headers,
                                      std::optional<QString> body,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    QPointer<WindowScope> alive(&context);
    const HttpHeaders sent = headers.value_or(
        HttpHeaders{{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}});
    const std::chrono::milliseconds limit = timeout.value_or(httpClient(context).timeout());
    const bool proxy = co_await context.bind().mainGetProxyStatus();
    if (!alive)
        throw HttpError(QStringLiteral("The window was closed"));
    if (proxy)
        co_return co_await sendRelayed(context, std::move(url), method, sent, std::move(body),
                                       limit);
    std::optional<QByteArray> bytes;
    if (body)
        bytes = body->toUtf8();
    co_return co_await sendDirect(context, std::move(url), method, sent, std::move(bytes), limit);
}

QCoro::Task<HttpResponse> sendBytes(WindowScope &context, QUrl url, HttpMethod method,
                                    HttpHeaders headers, QByteArray body)
{
    QPointer<WindowScope> alive(&context);
    const std::chrono::milliseconds limit = httpClient(context).timeout();
    const bool proxy = co_await context.bind().mainGetProxyStatus();
    if (!alive)
        throw HttpError(QStringLiteral("The window was closed"));
    if (proxy)
        throw HttpError(QStringLiteral("A binary body cannot be relayed"));
    co_return co_await sendDirect(context, std::move(url), method, std::move(headers),
                                  std::move(body), limit);
}

namespace {} // namespace

QJsonDocument parseJsonBody(const QByteArray &body, QJsonParseError *error)
{
    QJsonParseError failure;
    QJsonDocument doc = QJsonDocument::fromJson(body, &failure);
    if (failure.error == QJsonParseError::IllegalUTF8String)
        doc = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &failure);
    if (error)
        *error = failure;
    return doc;
}

namespace {

QString shortBodyOr(const QString &body, const QString &reason)
{
    return !body.isEmpty() && body.size() < 128 ? body : reason;
}

[[noreturn]] void failDecoding(const QString &body, int status, const QString &reason)
{
    const QString message = shortBodyOr(body, reason);
    if (status == 200)
        throw std::runtime_error(message.toStdString());
    throw std::runtime_error(QStringLiteral("HTTP %1, %2").arg(status).arg(message).toStdString());
}

QJsonDocument decodeReply(const QByteArray &body, int status, bool wantObject)
{
    QJsonParseError error;
    const QJsonDocument doc = parseJsonBody(body, &error);
    // A body shown in the error is shorter than 128 characters, so at most 3 bytes each:
    // a longer one is not decoded for it.
    const auto shown = [&body] {
        return body.size() < 3 * 128 ? QString::fromUtf8(body) : QString();
    };
    if (error.error != QJsonParseError::NoError)
        failDecoding(shown(), status, error.errorString());
    if (wantObject ? !doc.isObject() : !doc.isArray())
        failDecoding(shown(), status,
                     wantObject ? QStringLiteral("the answer is not an object")
                                : QStringLiteral("the answer is not a list"));
    return doc;
}

} // namespace

QJsonObject jsonDecodeRespMap(const QByteArray &body, int status)
{
    return decodeReply(body, status, true).object();
}

QJsonArray jsonDecodeRespList(const QByteArray &body, int status)
{
    return decodeReply(body, status, false).array();
}

QJsonObject jsonDecodeRespMap(const QString &body, int status)
{
    return jsonDecodeRespMap(body.toUtf8(), status);
}

QJsonArray jsonDecodeRespList(const QString &body, int status)
{
    return jsonDecodeRespList(body.toUtf8(), status);
}

QString errorValueText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString::fromUtf8(json::valueText(value));
}

QString accountReplyError(const QJsonObject &reply, int status)
{
    if (reply.contains(QStringLiteral("error")))
        return errorValueText(reply.value(QStringLiteral("error")));
    if (status != 200)
        return QStringLiteral("HTTP %1").arg(status);
    return {};
}

QJsonObject decodeAccountReply(const HttpResponse &response)
{
    const QJsonObject reply = jsonDecodeRespMap(response.body, response.statusCode);
    const QString error = accountReplyError(reply, response.statusCode);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
    return reply;
}

namespace {

// Decodes a page on a worker thread; its failure comes back to the waiting thread.
QCoro::Task<ListPage> decodePageAside(QByteArray body, int status, qsizetype maxItems,
                                      bool wantObject, ItemIntake intake)
{
    struct Outcome {
        ListPage page;
        std::exception_ptr failure;
    };
    const auto decode = [body = std::move(body), status, maxItems, wantObject,
                         intake = std::move(intake)] {
        Outcome out;
        try {
            const QJsonDocument doc = decodeReply(body, status, wantObject);
            QJsonArray items;
            if (wantObject) {
                out.page.reply = doc.object();
                const QJsonValue data = out.page.reply.take(QStringLiteral("data"));
                if (data.isArray())
                    items = data.toArray();
            } else {
                items = doc.array();
            }
            const qsizetype taken = std::clamp<qsizetype>(maxItems, 0, items.size());
            out.page.items.reserve(taken);
            for (qsizetype i = 0; i < taken; ++i) {
                const QJsonValue item = items.at(i);
                if (wantObject && !item.isObject())
                    throw JsonTypeError(QStringLiteral("an item of \"data\" is not an object"));
                out.page.items.append(intake(item.toObject()));
            }
            out.page.dropped = items.size() - taken;
        } catch (...) {
            out.failure = std::current_exception();
        }
        return out;
    };
    const Outcome outcome = co_await QtConcurrent::run(decode);
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.page;
}

} // namespace

QCoro::Task<ListPage> decodeListPage(QByteArray body, int status, qsizetype maxItems,
                                     ItemIntake intake)
{
    return decodePageAside(std::move(body), status, maxItems, true, std::move(intake));
}

QCoro::Task<ListPage> decodeListReply(QByteArray body, int status, qsizetype maxItems,
                                      ItemIntake intake)
{
    return decodePageAside(std::move(body), status, maxItems, false, std::move(intake));
}

QCoro::Task<> readPagedList(std::function<QCoro::Task<HttpResponse>(int page)> request,
                            ItemIntake intake, int pageSize, int maxPages, int *lastStatus)
{
    qint64 total = 0;
    qsizetype added = 0;
    for (int page = 1;; ++page) {
        HttpResponse response = co_await request(page);
        if (lastStatus)
            *lastStatus = response.statusCode;
        const int status = response.statusCode;
        const ListPage read =
            co_await decodeListPage(std::move(response.body), status,
                                    std::min(kMaxListItemsPerPage, kMaxListItems - added), intake);
        const QString error = accountReplyError(read.reply, status);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        bool pageAdded = false;
        if (read.reply.contains(QStringLiteral("total"))) {
            if (total == 0)
                total =
                    json::toInt(read.reply.value(QStringLiteral("total")), QStringLiteral("total"));
            for (const std::function<bool()> &take : read.items) {
                if (take()) {
                    pageAdded = true;
                    ++added;
                }
            }
        }
        if (read.dropped > 0)
            debugPrint(
                QStringLiteral("a list of the account server was cut at %1 items").arg(added));
        // A page that adds nothing ends the reading, and so do the page and item caps,
        // whatever "total" claims: a server that miscounts cannot keep a pull going.
        if (qint64(page) * pageSize >= total || !pageAdded || page >= maxPages ||
            added >= kMaxListItems)
            co_return;
    }
}

QString jsonDecodeActionResp(const HttpResponse &response)
{
    const QString body = decodeHttpResponse(response);
    if (response.statusCode == 200 && body.isEmpty())
        return {};
    QString error;
    const QJsonDocument doc = parseJsonBody(response.body);
    if (doc.isObject()) {
        const QJsonValue value = doc.object().value(QStringLiteral("error"));
        if (!value.isNull() && !value.isUndefined())
            error = errorValueText(value);
    }
    if (error.isEmpty()) {
        if (response.statusCode != 200)
            error = QStringLiteral("HTTP %1").arg(response.statusCode);
        if (!body.isEmpty()) {
            if (!error.isEmpty())
                error += QStringLiteral(", ");
            error += body;
        }
    }
    return error;
}

QCoro::Task<HttpResponse> get(WindowScope &context, QUrl url, std::optional<HttpHeaders> headers)
{
    return sendRequest(context, std::move(url), HttpMethod::get, std::move(headers));
}

QCoro::Task<HttpResponse> post(WindowScope &context, QUrl url, std::optional<HttpHeaders> headers,
                               std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::post, std::move(headers),
                       std::move(body));
}

QCoro::Task<HttpResponse> put(WindowScope &context, QUrl url, std::optional<HttpHeaders> headers,
                              std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::put, std::move(headers),
                       std::move(body));
}

QCoro::Task<HttpResponse> httpDelete(WindowScope &context, QUrl url,
                                     std::optional<HttpHeaders> headers,
                                     std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::del, std::move(headers),
                       std::move(body));
}

} // namespace kv
