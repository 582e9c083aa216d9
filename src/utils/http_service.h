// Every request to the account server: sent with the window's own HTTP client, or, when the
// core reports a proxy, handed to the core and polled for its answer. The callers see one
// response either way; an HTTP error status is a response, not a failure. A request that
// gets no answer within the client's time limit fails like a transport error.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkRequest;

namespace kv {

class WindowScope;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The one header "Authorization: Bearer <access token>", the token read at each call.
HttpHeaders getHttpHeaders(WindowScope &context);
// The same for the token a request was started with; no header for a token that a header
// cannot carry (isUsableAccessToken).
HttpHeaders getHttpHeaders(const QString &token);
// Sets the headers on a request.
void applyHttpHeaders(QNetworkRequest &request, const HttpHeaders &headers);

struct HttpResponse {
    int statusCode = 0;
    // Header names in lower case.
    QMap<QString, QString> headers;
    QByteArray body;

    // The charset named by the "content-type" header, lower case; empty when none.
    QString charset() const;
};

// A request that got no usable HTTP answer: no connection, a reply that did not come whole
// (also after its status line), the time limit, a reply larger than the client takes (as it
// came or inflated), a compressed reply that cannot be read, a redirect to another origin or
// past kMaxRedirects, the core's relay failing, or a relayed answer that cannot be read.
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// A reply body as text: UTF-8, malformed sequences replaced by U+FFFD.
QString decodeHttpResponse(const QByteArray &body);
QString decodeHttpResponse(const HttpResponse &response);

enum class HttpMethod { get, post, put, del };
// The name the core takes: "get", "post", "put", "delete".
QString httpMethodName(HttpMethod method);

// The window's HTTP client: one network access manager, the time limit of every request,
// and the relayed requests in flight by URL text.
class HttpClient : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    static constexpr std::chrono::milliseconds kPollInterval{100};
    // The largest reply body taken, counted as it came and as it inflates: far above any
    // answer of the account server (a page of a list, a whole legacy address book), far
    // below what would strain the memory.
    static constexpr qint64 kDefaultMaxReplyBytes = 16 * 1024 * 1024;
    // Redirects followed for one request (each within the request's own origin, each hop
    // sent once).
    static constexpr int kMaxRedirects = 5;

    QNetworkAccessManager &network() { return m_network; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    qint64 maxReplyBytes() const { return m_maxReplyBytes; }
    void setMaxReplyBytes(qint64 bytes) { m_maxReplyBytes = bytes; }

    // Relayed requests to one URL text go one after the other: the core keeps one state per
    // URL text, so two at once would read each other's answer.
    QCoro::Task<> acquireRelay(QString url);
    void releaseRelay(const QString &url);

signals:
    void relayReleased(const QString &url);

private:
    QNetworkAccessManager m_network;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    qint64 m_maxReplyBytes = kDefaultMaxReplyBytes;
    QSet<QString> m_relayBusy;
};

// The window's client, made on first use.
HttpClient &httpClient(WindowScope &context);

// The common path of the four functions below. A redirect is followed only within the
// URL's own origin (scheme, host and port) and at most kMaxRedirects times; any other fails
// the request with HttpError, and so does a reply body past the client's maxReplyBytes, for
// every method. Without headers the request carries {"Content-Type": "application/json"};
// given headers are sent as they are. The window's own client also asks for gzip and
// inflates the body (within the limit) unless the headers name an "Accept-Encoding": then
// the body is given as it came. timeout: this request's limit (the whole redirect chain's)
// instead of the client's.
QCoro::Task<HttpResponse>
sendRequest(WindowScope &context, QUrl url, HttpMethod method,
            std::optional<HttpHeaders> headers = std::nullopt,
            std::optional<QString> body = std::nullopt,
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

QCoro::Task<HttpResponse> get(WindowScope &context, QUrl url,
                              std::optional<HttpHeaders> headers = std::nullopt);
QCoro::Task<HttpResponse> post(WindowScope &context, QUrl url,
                               std::optional<HttpHeaders> headers = std::nullopt,
                               std::optional<QString> body = std::nullopt);
QCoro::Task<HttpResponse> put(WindowScope &context, QUrl url,
                              std::optional<HttpHeaders> headers = std::nullopt,
                              std::optional<QString> body = std::nullopt);
QCoro::Task<HttpResponse> httpDelete(WindowScope &context, QUrl url,
                                     std::optional<HttpHeaders> headers = std::nullopt,
                                     std::optional<QString> body = std::nullopt);

// A request with a binary body (a compressed one), sent as it is with exactly these headers.
// Such a body cannot travel through the core's relay, which passes text only: when the core
// relays the requests, this fails with HttpError without sending anything.
QCoro::Task<HttpResponse> sendBytes(WindowScope &context, QUrl url, HttpMethod method,
                                    HttpHeaders headers, QByteArray body);

// The account endpoints' replies. A body that is not a JSON object (list) throws
// std::runtime_error with the body itself when shorter than 128 characters, else the decoding
// error, after "HTTP <status>, " unless the status is 200.
// A reply body as JSON, parsed from its bytes as they came; only a body that is not valid
// UTF-8 is read as text first (its malformed sequences replaced, as decodeHttpResponse does).
QJsonDocument parseJsonBody(const QByteArray &body, QJsonParseError *error = nullptr);
// The byte forms parse the body as it came (decoded once).
QJsonObject jsonDecodeRespMap(const QString &body, int status);
QJsonArray jsonDecodeRespList(const QString &body, int status);
QJsonObject jsonDecodeRespMap(const QByteArray &body, int status);
QJsonArray jsonDecodeRespList(const QByteArray &body, int status);
// The reply of an account request as an object: throws its "error" (as text), or
// "HTTP <status>" when the status is not 200, or the failure of jsonDecodeRespMap.
QJsonObject decodeAccountReply(const HttpResponse &response);
// An "error" member as text: a text as it is, anything else as its JSON.
QString errorValueText(const QJsonValue &value);
// The error text of a change request: empty for 200 with an empty body; else the reply's
// "error", or "HTTP <status>" unless 200, followed by ", " and the body when there is one.
QString jsonDecodeActionResp(const HttpResponse &response);

// The most items one page of an account list gives, and one list in all, whatever the
// server sends: above what a view shows (at most 1000 cards), also after a search.
inline constexpr qsizetype kMaxListItemsPerPage = 1000;
inline constexpr qsizetype kMaxListItems = 10000;

// How the items of an account list are taken in: called on a worker thread for each item
// (it must read nothing but the item), it answers what runs on the window's thread to take
// the converted item in, which answers whether the item was new.
using ItemIntake = std::function<std::function<bool()>(const QJsonObject &item)>;

// One page of an account list, decoded and converted off the window's thread.
struct ListPage {
    QJsonObject reply;                  // the reply object without "data" (empty for a list)
    QList<std::function<bool()>> items; // the intakes of at most maxItems items
    qsizetype dropped = 0;              // the items beyond maxItems, not decoded
};
// Decodes a reply object (the failures of jsonDecodeRespMap) on a worker thread, converting
// at most maxItems objects of its "data" list with intake; an item of "data" that is not an
// object fails with JsonTypeError, and so does a failure of intake. The window's thread only
// waits, so a page of any size cannot freeze it.
QCoro::Task<ListPage> decodeListPage(QByteArray body, int status, qsizetype maxItems,
                                     ItemIntake intake);
// The same for a reply that is itself a list (jsonDecodeRespList's failures); an item that
// is not an object is taken as an empty one.
QCoro::Task<ListPage> decodeListReply(QByteArray body, int status, qsizetype maxItems,
                                      ItemIntake intake);

// Reads a paged list of the account server: request(page) sends the request of one page
// ("current" from 1), until the page number times pageSize reaches the first "total", a page
// adds nothing, maxPages were read or kMaxListItems were added, whatever "total" claims.
// Each object of a page's "data" (at most kMaxListItemsPerPage a page) goes through intake.
// A reply that is not an object, that holds "error" (its text), or whose status is not 200
// ("HTTP <status>") throws std::runtime_error; lastStatus, when given, gets the status of
// each reply. A page without "total" adds nothing.
QCoro::Task<> readPagedList(std::function<QCoro::Task<HttpResponse>(int page)> request,
                            ItemIntake intake, int pageSize, int maxPages,
                            int *lastStatus = nullptr);
// The error of an account reply object: its "error" (as text), or "HTTP <status>" when the
// status is not 200; empty when neither.
QString accountReplyError(const QJsonObject &reply, int status);

// The core's answer to a relayed request ({"status_code", "headers", "body"}) as a response:
// the body encoded in the charset its "content-type" names, UTF-8 when none. Throws
// HttpError "Failed to parse response: ..." when it cannot be read.
HttpResponse parseHttpResponse(const QString &answer);

} // namespace kv
