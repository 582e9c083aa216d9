#include "utils/http_service.h"

#include "async_reply.h"
#include "generated_bridge.h"
#include "run_later.h"
#include "utils/json_fields.h"
#include "window_context.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace kv {

HttpHeaders getHttpHeaders(WindowContext &context)
{
    const QString token = context.bind().mainGetLocalOption(QStringLiteral("access_token"));
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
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

QString HttpResponse::text() const
{
    const QString name = charset();
    if (!name.isEmpty()) {
        QStringDecoder decoder(name.toUtf8().constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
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

HttpClient &httpClient(WindowContext &context)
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

QCoro::Task<HttpResponse> sendDirect(WindowContext &context, QUrl url, HttpMethod method,
                                     HttpHeaders headers, std::optional<QByteArray> body,
                                     std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    applyHttpHeaders(request, headers);
    HttpClient &client = httpClient(context);
    QNetworkReply *reply = nullptr;
    if (method == HttpMethod::get) {
        reply = client.network().get(request);
    } else {
        const QByteArray verb = httpMethodName(method).toUpper().toLatin1();
        reply = client.network().sendCustomRequest(request, verb, body.value_or(QByteArray()));
    }
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // The reply ends with its finished signal, or goes unfinished with the client when the
    // window closes; then the request fails later, from the event loop, so that the waiting
    // task always ends and frees its frame.
    auto state = std::make_shared<detail::ReplyState<void>>();
    auto settled = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, settled] {
        if (!std::exchange(*settled, true))
            state->finish();
    });
    QObject::connect(reply, &QObject::destroyed, [state, settled] {
        if (std::exchange(*settled, true))
            return;
        runLater([state] {
            state->fail(std::make_exception_ptr(
                HttpError(QStringLiteral("The request was dropped"))));
        });
    });
    co_await detail::awaitReply<void>(state);
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (*timedOut)
        throw HttpError(QStringLiteral("No answer within %1 s").arg(timeout.count() / 1000.0));
    if (!status.isValid())
        throw HttpError(reply->errorString());
    HttpResponse response;
    response.statusCode = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
    response.body = reply->readAll();
    co_return response;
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

QCoro::Task<HttpResponse> sendRelayed(WindowContext &context, QUrl url, HttpMethod method,
                                      HttpHeaders headers, std::optional<QString> body,
                                      std::chrono::milliseconds timeout)
{
    QPointer<WindowContext> alive(&context);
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
        if (*state != u" ")
            co_return parseHttpResponse(*state);
        // The same limit as the client's own requests.
        if (elapsed.elapsed() >= timeout.count())
            throw HttpError(QStringLiteral("The HTTP request failed"));
        co_await QCoro::sleepFor(HttpClient::kPollInterval);
    }
}

} // namespace

QCoro::Task<HttpResponse> sendRequest(WindowContext &context, QUrl url, HttpMethod method,
                                      std::optional<HttpHeaders> headers,
                                      std::optional<QString> body,
                                      std::optional<std::chrono::milliseconds> timeout)
{
    QPointer<WindowContext> alive(&context);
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

QCoro::Task<HttpResponse> sendBytes(WindowContext &context, QUrl url, HttpMethod method,
                                    HttpHeaders headers, QByteArray body)
{
    QPointer<WindowContext> alive(&context);
    const std::chrono::milliseconds limit = httpClient(context).timeout();
    const bool proxy = co_await context.bind().mainGetProxyStatus();
    if (!alive)
        throw HttpError(QStringLiteral("The window was closed"));
    if (proxy)
        throw HttpError(QStringLiteral("A binary body cannot be relayed"));
    co_return co_await sendDirect(context, std::move(url), method, std::move(headers),
                                  std::move(body), limit);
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

QJsonDocument decodeReply(const QString &body, int status, bool wantObject)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        failDecoding(body, status, error.errorString());
    if (wantObject ? !doc.isObject() : !doc.isArray())
        failDecoding(body, status,
                     wantObject ? QStringLiteral("the answer is not an object")
                                : QStringLiteral("the answer is not a list"));
    return doc;
}

} // namespace

QJsonObject jsonDecodeRespMap(const QString &body, int status)
{
    return decodeReply(body, status, true).object();
}

QJsonArray jsonDecodeRespList(const QString &body, int status)
{
    return decodeReply(body, status, false).array();
}

QString errorValueText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString::fromUtf8(json::valueText(value));
}

QJsonObject decodeAccountReply(const HttpResponse &response)
{
    const QJsonObject reply = jsonDecodeRespMap(decodeHttpResponse(response), response.statusCode);
    if (reply.contains(QStringLiteral("error")))
        throw std::runtime_error(
            errorValueText(reply.value(QStringLiteral("error"))).toStdString());
    if (response.statusCode != 200)
        throw std::runtime_error(QStringLiteral("HTTP %1").arg(response.statusCode).toStdString());
    return reply;
}

QCoro::Task<> readPagedList(std::function<QCoro::Task<HttpResponse>(int page)> request,
                            std::function<bool(const QJsonObject &item)> take, int pageSize,
                            int maxPages, int *lastStatus)
{
    qint64 total = 0;
    for (int page = 1;; ++page) {
        const HttpResponse response = co_await request(page);
        if (lastStatus)
            *lastStatus = response.statusCode;
        const QJsonObject reply = decodeAccountReply(response);
        bool added = false;
        if (reply.contains(QStringLiteral("total"))) {
            if (total == 0)
                total = json::toInt(reply.value(QStringLiteral("total")), QStringLiteral("total"));
            const QJsonValue data = reply.value(QStringLiteral("data"));
            if (data.isArray()) {
                for (const QJsonValue &item : data.toArray()) {
                    if (!item.isObject())
                        throw JsonTypeError(QStringLiteral("an item of \"data\" is not an object"));
                    added = take(item.toObject()) || added;
                }
            }
        }
        // A page that adds nothing ends the reading, and so does the page cap, whatever
        // "total" claims: a server that miscounts cannot keep a pull going.
        if (qint64(page) * pageSize >= total || !added || page >= maxPages)
            co_return;
    }
}

QString jsonDecodeActionResp(const HttpResponse &response)
{
    const QString body = decodeHttpResponse(response);
    if (response.statusCode == 200 && body.isEmpty())
        return {};
    QString error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8());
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

QCoro::Task<HttpResponse> get(WindowContext &context, QUrl url, std::optional<HttpHeaders> headers)
{
    return sendRequest(context, std::move(url), HttpMethod::get, std::move(headers));
}

QCoro::Task<HttpResponse> post(WindowContext &context, QUrl url, std::optional<HttpHeaders> headers,
                               std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::post, std::move(headers),
                       std::move(body));
}

QCoro::Task<HttpResponse> put(WindowContext &context, QUrl url, std::optional<HttpHeaders> headers,
                              std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::put, std::move(headers),
                       std::move(body));
}

QCoro::Task<HttpResponse> httpDelete(WindowContext &context, QUrl url,
                                     std::optional<HttpHeaders> headers,
                                     std::optional<QString> body)
{
    return sendRequest(context, std::move(url), HttpMethod::del, std::move(headers),
                       std::move(body));
}

} // namespace kv
