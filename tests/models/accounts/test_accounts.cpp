// The account side against the account-server fixture run in-process on a free port, through
// the window's own HTTP client and through the stand-in's relay: the HTTP service, the
// account model, the address books, the device groups and the login dialogs.
#include "../window_fakes.h"
#include "account_server.h"
#include "await_task.h"
#include "drawn_colours.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/window/theme.h"
#include "settings_dialog_fixture.h"
#include "utils/access_token.h"
#include "utils/debug_log.h"
#include "utils/gzip.h"
#include "utils/http_service.h"
#include "utils/json_fields.h"
#include "utils/outside_text.h"
#include "views/dialogs/toast.h"
#include "windows/main/accounts/login.h"
#include "windows/main/autocomplete.h"
#include "windows/main/peers/peer_card.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <ctime>

using namespace kv;
using accountserver::AccountServer;
using accountserver::Fault;
using accountserver::ServerState;

namespace {

// Has to match the bearer token that demo.json issues to its demo user. groupSeed() registers the
// same one, so a test can switch seeds without changing the way it signs in.
const QString kDemoToken = QStringLiteral("kalvenor-demo-token-0001");

// The macro is a string literal from the build and joins with the slash at compile time. An
// unreadable seed ends the whole run through qFatal, since no test could go on without it. The
// state is moved out of the optional; returning *state would copy it.
ServerState seed(const QString &file)
{
    QString error;
    std::optional<ServerState> state =
        AccountServer::readSeed(QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/") + file, &error);
    if (!state)
        qFatal("%s", qPrintable(error));
    return std::move(*state);
}

// A server with many devices, three groups and two users (each with a token), for the paged
// pulls.
ServerState groupSeed()
{
    // 150 devices take two requests to list, which the paging test counts. The three groups are
    // given unsorted and with two names that differ in case alone: b, A, a should come out as A,
    // a, b.
    QJsonArray devices;
    for (int i = 0; i < 150; ++i)
        devices.append(QJsonObject{{"id", QString::number(100000000 + i)},
                                   {"info", QJsonObject{{"os", "linux / 6"}}},
                                   {"user_name", "demo"}});
    const QJsonObject seed{
        {"users",
         QJsonArray{
             QJsonObject{{"name", "ann"}, {"status", 1}},
             QJsonObject{{"name", "demo"}, {"password", "p"}, {"status", 1}, {"is_admin", true}}}},
        {"tokens", QJsonObject{{kDemoToken, "demo"}, {"ann-token", "ann"}}},
        {"deviceGroups", QJsonArray{QJsonObject{{"name", "b"}}, QJsonObject{{"name", "A"}},
                                    QJsonObject{{"name", "a"}}}},
        {"devices", devices}};
    return *ServerState::fromSeed(seed);
}

// A password login as the seed's demo user.
LoginRequest demoLogin()
{
    LoginRequest request;
    request.username = "demo";
    request.password = "demo-pass";
    request.type = "account";
    return request;
}

// A header of a logged request (the first of that name, any case); empty when none.
QByteArray headerOf(const accountserver::LoggedRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers) {
        if (key.toLower() == name.toLower())
            return value;
    }
    return {};
}

// The demo seed with the bearer tokens given (token to user name) issued too.
ServerState demoSeedWithTokens(const QJsonObject &tokens)
{
    QFile file(QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/demo.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("demo.json");
    QJsonObject seed = QJsonDocument::fromJson(file.readAll()).object();
    // QJsonObject values are copies, so the extended token list has to be inserted back into seed
    // or the new tokens would be lost. A token that the file already issues is reassigned to the
    // name given here.
    QJsonObject issued = seed.value("tokens").toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        issued.insert(it.key(), it.value());
    seed.insert("tokens", issued);
    return *ServerState::fromSeed(seed);
}

// A fault whose "body" may be given as JSON: it is answered as that JSON's text.
Fault faultOf(QJsonObject object)
{
    // Turns an object or a list into text and leaves a string as it is. This is what lets a test
    // send a broken body such as oops, or an empty one. The object is taken by value because it is
    // altered here.
    const QJsonValue body = object.value("body");
    if (body.isObject() || body.isArray())
        object.insert("body", QString::fromUtf8(json::valueText(body)));
    return *Fault::fromJson(object);
}

Fault fault(const QByteArray &json)
{
    return faultOf(QJsonDocument::fromJson(json).object());
}

// A bare HTTP server on 127.0.0.1 for the replies the fixture cannot give: each request
// (head and body) is logged and answered by answer, which writes to the socket itself.
class RawServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray head; // the request line and the headers
        QByteArray body;
    };
    // Has to be set before the first request arrives, because calling an empty std::function
    // throws. It runs after the request has been logged, so requests is up to date by the time the
    // client sees the reply.
    std::function<void(QTcpSocket *, const Request &)> answer;
    QList<Request> requests;

    RawServer()
    {
        // Without a port argument the system chooses a free one, which url() reports. The loop
        // empties the queue of waiting connections, and each socket deletes itself once it is
        // disconnected.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Goes through the head line by line. A line without a colon, such as the request line, is
    // passed over, and trimming removes the carriage return that splitting at the line feed leaves
    // behind. A missing header gives an empty value, which read() turns into a length of 0.
    QByteArray header(const Request &request, const QByteArray &name) const
    {
        for (const QByteArray &line : request.head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }

private:
    // A request may arrive in several pieces, so the bytes are collected per socket and nothing is
    // taken until the request is complete. With the blank line found at 50 and a Content-Length of
    // 10, 64 bytes are needed: 50 of head, 4 of separator and 10 of body. What follows them stays
    // in the buffer for the next request on the same connection.
    void read(QTcpSocket *socket)
    {
        QByteArray &pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.head = pending.left(end);
        const QList<QByteArray> line = request.head.split('\n').first().split(' ');
        request.method = line.value(0);
        request.path = line.value(1);
        const qsizetype length = header(request, "content-length").toLongLong();
        if (pending.size() < end + 4 + length)
            return;
        request.body = pending.mid(end + 4, length);
        pending.remove(0, end + 4 + length);
        requests.append(request);
        answer(socket, request);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

} // namespace

// Each test runs against its own server and window. init() builds them from demo.json, and a test
// that needs other data calls restart() again. Faults set on m_server shape the replies,
// testing::await keeps the event loop turning while the models work, and the server's request log
// shows what was really sent.
class TestAccounts : public QObject {
    Q_OBJECT

private:
    // Declared before the window and so destroyed after it. restart() and cleanup() keep the same
    // order by hand, so that the window does not outlive the server its requests go to.
    std::unique_ptr<AccountServer> m_server;
    std::unique_ptr<testing::SettingsDialogWindow> m_window;

    // The accessors look the models up through the current window each time. restart() and some
    // tests replace or drop m_window, after which a reference kept from before would dangle.
    WindowContext &ctx() { return *m_window->context; }
    UserModel &user() { return ctx().globalFfi().userModel(); }
    GroupModel &groups() { return ctx().globalFfi().groupModel(); }
    AbModel &ab() { return ctx().globalFfi().abModel(); }
    // Signed in with the stored token as name, and the books pulled (the current one read).
    void pullBooksAs(const QString &name, const QString &token = kDemoToken)
    {
        // The token goes into storage first because the requests' headers are built from there.
        // After pullAb the read of the current book may still be under way, hence the wait on its
        // pulling flag. A failed wait returns from this helper alone, and the calling test goes
        // on.
        setOption("access_token", token);
        user().userName = name;
        testing::await(ab().pullAb(ForcePullAb::listAndCurrent));
        QTRY_VERIFY(!ab().current().pulling);
    }
    QList<accountserver::LoggedRequest> requestsOf(const QString &path) const
    {
        QList<accountserver::LoggedRequest> found;
        for (const auto &request : m_server->requestLog()) {
            if (request.path == path)
                found.append(request);
        }
        return found;
    }
    QString option(const QString &key) { return ctx().bind().mainGetLocalOption(key); }
    void setOption(const QString &key, const QString &value)
    {
        testing::await(ctx().bind().mainSetLocalOption(key, value));
    }
    void useRelay(bool relay) { standin::overrideScenario("server.proxy", relay); }
    // Writes the stored session and leaves the model's userName alone. The default name differs
    // from the seed's demo, so a test can tell whether a name came from storage or from the
    // server.
    void signInStored(const QString &name = QStringLiteral("stored"))
    {
        setOption("access_token", kDemoToken);
        setOption("user_info", QString::fromUtf8(R"({"name":"%1","status":1})").arg(name));
    }
    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const auto &request : m_server->requestLog())
            count += request.path == path;
        return count;
    }
    // recent: the stand-in's recent sessions (peer objects), most recent first.
    void restart(ServerState state, const QJsonArray &recent = {})
    {
        // The old window goes first, while its server still exists. The new window comes last,
        // because its scenario needs the server's address and the port is not known before
        // start(). Overrides left by an earlier test are cleared before it is created, as they
        // would otherwise apply to it.
        m_window.reset();
        m_server = std::make_unique<AccountServer>(std::move(state));
        QVERIFY(m_server->start() != 0);
        standin::clearScenarioOverrides();
        QJsonObject scenarioObject{
            {"server", QJsonObject{{"apiServer", m_server->url().toString()}}}};
        if (!recent.isEmpty())
            scenarioObject.insert("peers", QJsonObject{{"recent", recent}});
        const QByteArray scenario = QJsonDocument(scenarioObject).toJson(QJsonDocument::Compact);
        m_window = std::make_unique<testing::SettingsDialogWindow>(scenario);
    }
    // Passing no headers and passing a list are different cases: a given list is sent as it is,
    // which bothPaths checks. An error status is a return value here, while a request without a
    // response throws HttpError.
    HttpResponse request(HttpMethod method, const QString &path,
                         std::optional<HttpHeaders> headers = std::nullopt,
                         std::optional<QString> body = std::nullopt)
    {
        return testing::await(
            sendRequest(ctx(), QUrl(m_server->url().toString() + path), method, headers, body));
    }

private slots:
    // init and cleanup run around each data row, not just around each test, so one row does not
    // see the faults or overrides of another.
    void init() { restart(seed("demo.json")); }
    void cleanup()
    {
        m_window.reset();
        m_server.reset();
        standin::clearScenarioOverrides();
    }

    // Also serves as the row source of the other tests that have to hold both for a direct request
    // and for one that goes through the relay.
    void bothPaths_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::newRow("direct") << false;
        QTest::newRow("relayed") << true;
    }
    void bothPaths()
    {
        QFETCH(bool, relay);
        useRelay(relay);
        // An error status is a response.
        m_server->setFault(fault(R"({"path":"/api/nowhere","status":404,"body":""})"));
        QCOMPARE(request(HttpMethod::get, "/api/nowhere").statusCode, 404);
        // CJK text in a body whose Content-Type names no charset.
        m_server->setFault(fault(R"({"path":"/api/cjk","status":200,
                                    "body":{"name":"张伟 佐藤"},"noCharset":true})"));
        const HttpResponse cjk = request(HttpMethod::get, "/api/cjk");
        QCOMPARE(QJsonDocument::fromJson(decodeHttpResponse(cjk).toUtf8())
                     .object()
                     .value("name")
                     .toString(),
                 QStringLiteral("张伟 佐藤"));
        // Given headers are sent as they are: no Content-Type is added.
        request(HttpMethod::get, "/api/headers", HttpHeaders{{"X-Probe", "1"}});
        const auto logged = m_server->requestLog().last();
        QCOMPARE(logged.path, QStringLiteral("/api/headers"));
        // Both conditions are checked over all the headers: none may be a Content-Type, and the
        // probe has to arrive with its value. Without the flag, a request that had lost its
        // headers altogether would pass the loop.
        bool probe = false;
        for (const auto &[name, value] : logged.headers) {
            QVERIFY(name.toLower() != "content-type");
            probe = probe || (name.toLower() == "x-probe" && value == "1");
        }
        QVERIFY(probe);
        // A DELETE carries its body.
        request(HttpMethod::del, "/api/ab/peer/ab-demo-personal",
                HttpHeaders{{"Authorization", "Bearer " + kDemoToken.toUtf8()},
                            {"Content-Type", "application/json"}},
                QString::fromUtf8(R"(["123456789"])"));
        QCOMPARE(m_server->requestLog().last().body, QByteArray(R"(["123456789"])"));
    }

    // The scenario answers these addresses itself, and names under .invalid never resolve. A
    // header value that is a number makes the reply unreadable and a null reply means that the
    // request failed. Three pending polls followed by a 404 are still an ordinary response, just a
    // late one.
    void relayFailures()
    {
        useRelay(true);
        standin::overrideScenario(
            "server.http",
            QJsonObject{{"http://accounts.invalid/number",
                         QJsonObject{{"headers", QJsonObject{{"x-count", 1}}}, {"body", ""}}},
                        {"http://accounts.invalid/failed", QJsonValue()},
                        {"http://accounts.invalid/late",
                         QJsonObject{{"pendingPolls", 3}, {"status_code", 404}, {"body", ""}}}});
        const auto errorOf = [this](const QString &url) {
            try {
                testing::await(get(ctx(), QUrl(url)));
            } catch (const HttpError &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QVERIFY(errorOf("http://accounts.invalid/number").startsWith("Failed to parse response: "));
        QCOMPARE(errorOf("http://accounts.invalid/failed"),
                 QStringLiteral("The HTTP request failed"));
        QCOMPARE(testing::await(get(ctx(), QUrl("http://accounts.invalid/late"))).statusCode, 404);
    }

    // Id 999 is not in the book and is answered with 404, 123456789 with 200. The two addresses
    // are identical, so replies told apart by address alone could be swapped or shared. QCoro
    // tasks start when they are called, and the delay of 200 ms keeps both waiting together.
    void relayedRequestsToOneUrlGetTheirOwnAnswers()
    {
        useRelay(true);
        // Every peer update (a path prefix) answers late.
        m_server->setFault(
            faultOf({{"path", QString("/api/ab/peer/update/") + u'*'}, {"delayMs", 200}}));
        const QUrl url(m_server->url().toString() + "/api/ab/peer/update/ab-demo-personal");
        const HttpHeaders headers{{"Authorization", "Bearer " + kDemoToken.toUtf8()},
                                  {"Content-Type", "application/json"}};
        // Both start before either is answered.
        QCoro::Task<HttpResponse> unknown = put(ctx(), url, headers, R"({"id":"999"})");
        QCoro::Task<HttpResponse> known = put(ctx(), url, headers, R"({"id":"123456789"})");
        QCOMPARE(testing::await(std::move(unknown)).statusCode, 404);
        QCOMPARE(testing::await(std::move(known)).statusCode, 200);
    }

    void hungServerFreesTheFlags_data() { bothPaths_data(); }
    // No answer is not a refusal: the check ends at the 400 ms limit, reports a network error and
    // keeps the token and the stored name. The in-progress flag must have fallen by then, and the
    // second check proves it by getting through to the server and replacing stored with demo.
    void hungServerFreesTheFlags()
    {
        QFETCH(bool, relay);
        useRelay(relay);
        httpClient(ctx()).setTimeout(std::chrono::milliseconds(400));
        signInStored();
        m_server->setFault(fault(R"({"path":"/api/currentUser","hang":true})"));
        testing::await(user().refreshCurrentUser());
        QVERIFY(!user().networkError.value().isEmpty());
        QVERIFY(!user().currentUserRequestInProgress());
        QCOMPARE(user().userName.value(), QStringLiteral("stored"));
        QCOMPARE(option("access_token"), kDemoToken);
        // The next check asks again, and now gets through.
        m_server->clearFaults();
        testing::await(user().refreshCurrentUser());
        QCOMPARE(user().userName.value(), QStringLiteral("demo"));
        QVERIFY(user().networkError.value().isEmpty());
        QVERIFY(!groups().groupLoading.value());
    }

    // A direct request still waiting when its window closes fails instead of waiting for
    // ever (and holding its task's frame).
    void closingTheWindowEndsAWaitingRequest()
    {
        m_server->setFault(fault(R"({"path":"/api/currentUser","hang":true})"));
        const QUrl url(m_server->url().toString() + "/api/currentUser");
        QCoro::Task<HttpResponse> waiting = get(ctx(), url);
        // Waits until the server has the request, so that the window closes on a request under way
        // and not on one still unsent. The task belongs to the test and outlasts the window, whose
        // end has to complete it with an HttpError.
        QTRY_COMPARE(requestsTo("/api/currentUser"), 1);
        m_window.reset();
        QVERIFY_THROWS_EXCEPTION(HttpError, testing::await(std::move(waiting)));
    }

    // A reply past the client's limit ends the request at the limit, announced or not, with
    // a message that says so (not after the time limit, not after the whole body).
    void oversizedRepliesAreCutOff_data()
    {
        QTest::addColumn<QByteArray>("lengthHeader");
        QTest::newRow("endless body") << QByteArray();
        QTest::newRow("announced length") << QByteArray("Content-Length: 1000000000000\r\n");
    }
    void oversizedRepliesAreCutOff()
    {
        QFETCH(QByteArray, lengthHeader);
        RawServer endless;
        // Counts the bytes the socket accepted. It is shared because the callbacks live as long as
        // the socket, and the socket belongs to endless, which is declared earlier and so
        // destroyed after this variable.
        auto sent = std::make_shared<qint64>(0);
        endless.answer = [lengthHeader, sent](QTcpSocket *socket, const RawServer::Request &) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + lengthHeader +
                          "\r\n[");
            const QByteArray chunk(64 * 1024, ' ');
            // Keeps at least 256 KiB queued (four chunks of 64 KiB) and tops the queue up whenever
            // some of it has gone out, so the body has no end while the memory used stays small.
            // The socket is the context of the connection, which therefore ends with it.
            const auto more = [socket, chunk, sent] {
                while (socket->bytesToWrite() < 4 * chunk.size())
                    *sent += socket->write(chunk);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
            more();
        };
        standin::overrideScenario("server.apiServer", endless.url());
        httpClient(ctx()).setMaxReplyBytes(1024 * 1024);
        // The time limit is put far above the 30 seconds checked below, so an end within those
        // cannot come from the time limit and has to come from the size limit.
        httpClient(ctx()).setTimeout(std::chrono::seconds(60));
        const LoginRequest request = demoLogin();
        QElapsedTimer took;
        took.start();
        try {
            testing::await(user().login(request));
            QFAIL("the login succeeded");
        } catch (const HttpError &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("The server's reply is too large (more than 1 MB)"));
        }
        QVERIFY(took.elapsed() < 30000);
        // The reply limit is 1 MB; the rest of the 16 MB is room for what the socket buffers took
        // in before the connection was closed.
        QVERIFY2(*sent < 16 * 1024 * 1024, qPrintable(QString::number(*sent)));
    }

    // A redirect to another origin (here another port of 127.0.0.1) is refused and shown;
    // neither the login's body nor the token reaches it. One within the origin is followed.
    void redirectsStayWithinTheOrigin()
    {
        // A 307 asks for the same method and body again, so following it to m_server would hand
        // over the password or the token. m_server plays the other origin, and its empty log shows
        // that neither request reached it. The origin's own log holds two requests, one for the
        // login and one for the user check.
        RawServer origin;
        const QString elsewhere = m_server->url().toString();
        origin.answer = [elsewhere](QTcpSocket *socket, const RawServer::Request &request) {
            QByteArray reply;
            if (request.path == "/api/same")
                reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: /api/target\r\n"
                        "Content-Length: 0\r\n\r\n";
            else if (request.path == "/api/target")
                reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                        "Content-Length: 8\r\n\r\n{\"ok\":1}";
            else
                reply = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.toUtf8() +
                        request.path + "\r\nContent-Length: 0\r\n\r\n";
            socket->write(reply);
        };
        standin::overrideScenario("server.apiServer", origin.url());
        const QString refused =
            QStringLiteral("The server redirected the request to another address (%1), "
                           "which is not followed")
                .arg(elsewhere);
        const LoginRequest login = demoLogin();
        try {
            testing::await(user().login(login));
            QFAIL("the login succeeded");
        } catch (const HttpError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), refused);
        }
        // Storing a session now gives the next request a bearer token, the second thing that must
        // not travel to the other address. Here the refusal is reported through networkError,
        // while login() throws it.
        signInStored();
        testing::await(user().refreshCurrentUser());
        QCOMPARE(user().networkError.value(), refused);
        QCOMPARE(m_server->requestLog().size(), 0);
        QCOMPARE(origin.requests.size(), 2);

        // Within the origin: the request goes on with its token and its body.
        const HttpResponse same = testing::await(
            post(ctx(), QUrl(origin.url() + "/api/same"), getHttpHeaders(ctx()), "{\"a\":1}"));
        QCOMPARE(same.statusCode, 200);
        QCOMPARE(origin.requests.last().path, QByteArray("/api/target"));
        QCOMPARE(origin.header(origin.requests.last(), "authorization"),
                 "Bearer " + kDemoToken.toUtf8());
        QCOMPARE(origin.requests.last().body, QByteArray("{\"a\":1}"));
    }

    // fault lacks its path, which the test adds. token and name are the values expected
    // afterwards: 400 and 401 clear both, whereas a 500 and a 200 that carries an error keep the
    // stored ones. The row without a fault replaces stored with demo.
    void currentUser_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("name");
        QTest::newRow("200") << QByteArray() << kDemoToken << "demo";
        QTest::newRow("401") << QByteArray(R"({"status":401,"body":{"error":"Invalid token"}})")
                             << ""
                             << "";
        QTest::newRow("400") << QByteArray(R"({"status":400,"body":"{}"})") << ""
                             << "";
        QTest::newRow("200 with error")
            << QByteArray(R"({"status":200,"body":{"error":"gone"}})") << kDemoToken << "stored";
        QTest::newRow("500") << QByteArray(R"({"status":500,"body":{"name":"x"}})") << kDemoToken
                             << "stored";
    }
    void currentUser()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QString, token);
        QFETCH(QString, name);
        signInStored();
        user().isAdmin = true;
        if (!fault.isEmpty()) {
            QJsonObject object = QJsonDocument::fromJson(fault).object();
            object.insert("path", "/api/currentUser");
            m_server->setFault(faultOf(object));
        }
        DebugLogCapture log;
        testing::await(user().refreshCurrentUser());
        QTRY_COMPARE(option("access_token"), token);
        QTRY_COMPARE(user().userName.value(), name);
        QVERIFY(!user().currentUserRequestInProgress());
        QCOMPARE(user().isAdmin.value(), !name.isEmpty());
        // The stored record is rewritten from the answer and reduced to name and status, so the
        // admin flag is not kept in storage.
        if (name == u"demo")
            QCOMPARE(QJsonDocument::fromJson(option("user_info").toUtf8()).object(),
                     QJsonObject({{"name", "demo"}, {"status", 1}}));
        if (name == u"stored")
            QVERIFY(log.contains("Failed to refreshCurrentUser: "));
        // Whatever the answer, the other models pull after a request was sent; a pull of an
        // account the answer signed out sends nothing more, whenever it started.
        if (!token.isEmpty())
            QVERIFY(requestsTo("/api/device-group/accessible") > 0);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(kDemoToken), qPrintable(line));
    }

    void startUpShowsTheStoredUserAndSurvivesACorruptOne()
    {
        signInStored();
        m_server->setFault(fault(R"({"path":"/api/currentUser","hang":true})"));
        httpClient(ctx()).setTimeout(std::chrono::milliseconds(300));
        // The task runs up to its first wait inside this call, and the check below comes before
        // the event loop turns again. The stored name therefore has to be set before the request
        // is awaited.
        QCoro::Task<> refresh = user().refreshCurrentUser();
        // The stored name shows before the server answered.
        QCOMPARE(user().userName.value(), QStringLiteral("stored"));
        testing::await(std::move(refresh));
        // The server still hangs, so each further check ends at the 300 ms limit and a name could
        // come from storage alone. Clearing it first shows that a record with a numeric name, or
        // one that is no JSON, puts nothing in its place.
        user().userName = QString();
        setOption("user_info", R"({"name":5})");
        DebugLogCapture log;
        testing::await(user().refreshCurrentUser());
        QVERIFY(log.contains("Failed to get local user info"));
        setOption("user_info", "not json");
        testing::await(user().refreshCurrentUser());
        QVERIFY(user().userName.value().isEmpty());
    }

    // A status of -1 marks an answer that cannot be read as JSON, which arrives as JsonTypeError
    // and not as RequestException. An error text in a 200 reply is a refusal with status 0. Of the
    // two unreadable answers, the one with status 500 also shows a toast.
    void loginFailures_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<int>("status"); // -1: not a server refusal
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("toast");
        QTest::newRow("401 with error")
            << QByteArray(R"({"status":401,"body":{"error":"bad"}})") << 401 << "bad" << false;
        QTest::newRow("200 with error")
            << QByteArray(R"({"status":200,"body":{"error":"nope"}})") << 0 << "nope" << false;
        QTest::newRow("403 without error")
            << QByteArray(R"({"status":403,"body":"{}"})") << 403 << "" << false;
        QTest::newRow("500 not JSON")
            << QByteArray(R"({"status":500,"body":"oops"})") << -1 << "" << true;
        QTest::newRow("200 not JSON")
            << QByteArray(R"({"status":200,"body":"oops"})") << -1 << "" << false;
    }
    void loginFailures()
    {
        QFETCH(QByteArray, fault);
        QFETCH(int, status);
        QJsonObject object = QJsonDocument::fromJson(fault).object();
        object.insert("path", "/api/login");
        m_server->setFault(faultOf(object));
        const LoginRequest request = demoLogin();
        DebugLogCapture log;
        // Two exception types are handled here, and the status column decides which was right: a
        // JsonTypeError passes for -1 alone, while a RequestException has to carry the row's own
        // status. Any other exception escapes and fails the test.
        try {
            testing::await(user().login(request));
            QFAIL("the login succeeded");
        } catch (const RequestException &e) {
            QCOMPARE(e.statusCode(), status);
            QTEST(e.error(), "error");
        } catch (const JsonTypeError &) {
            QCOMPARE(status, -1);
            QVERIFY(log.contains("login: jsonDecode resp body failed: "));
        }
        QFETCH(bool, toast);
        bool shown = false;
        for (auto *label : m_window->root->findChildren<QLabel *>("kvToast"))
            shown = shown || label->text() == u"HTTP 500";
        QCOMPARE(shown, toast);
        for (const QString &line : log.lines())
            QVERIFY(!line.contains("demo-pass"));
    }

    // Plain entries count when they start with oidc/: account and webauthn are dropped, and the
    // names keep their case. Once a common-oidc/ entry is present, its JSON list is the whole
    // answer and oidc/github no longer appears. A body that is an object instead of a list gives
    // no options and throws nothing.
    void loginOptions()
    {
        m_server->setFault(fault(R"({"path":"/api/login-options","status":200,
            "body":["account","oidc/github","webauthn","oidc/Keycloak"]})"));
        QCOMPARE(testing::await(user().queryOidcLoginOptions()),
                 QJsonArray({QJsonObject{{"name", "github"}}, QJsonObject{{"name", "Keycloak"}}}));
        const QByteArray common = R"(common-oidc/[{"name":"okta","icon":"<svg/>"}])";
        m_server->setFault(
            faultOf({{"path", "/api/login-options"},
                     {"status", 200},
                     {"body", QJsonArray{"oidc/github", QString::fromUtf8(common)}}}));
        QCOMPARE(testing::await(user().queryOidcLoginOptions()),
                 QJsonArray({QJsonObject{{"name", "okta"}, {"icon", "<svg/>"}}}));
        m_server->setFault(fault(R"({"path":"/api/login-options","status":200,"body":"{}"})"));
        QVERIFY(testing::await(user().queryOidcLoginOptions()).isEmpty());
    }

    // Signing out must not depend on the server. The request is given up after the logout limit of
    // 300 ms, which is set on the user model and not on the HTTP client, and the local session is
    // cleared all the same.
    void logOutWithASilentServer()
    {
        signInStored();
        user().userName = "stored";
        user().isAdmin = true;
        user().setLogoutTimeout(std::chrono::milliseconds(300));
        m_server->setFault(fault(R"({"path":"/api/logout","hang":true})"));
        DebugLogCapture log;
        testing::await(user().logOut());
        QVERIFY(log.contains("request /api/logout failed: err="));
        QVERIFY(option("access_token").isEmpty());
        QVERIFY(option("user_info").isEmpty());
        QVERIFY(user().userName.value().isEmpty());
        QVERIFY(!user().isAdmin.value());
        QVERIFY(m_window->manager().tags().isEmpty());
    }

    // Signing out empties the address books and then the device groups, and the core's
    // caches of both.
    void logOutResetsTheBooksThenTheGroups()
    {
        pullBooksAs(QStringLiteral("demo"));
        testing::await(groups().pull());
        QVERIFY(!ab().addressbooks().isEmpty());
        QVERIFY(!groups().peers().isEmpty());
        // The cache may be written after the pull has returned, so the first read is retried until
        // it holds something. Both caches have to be filled at this point, otherwise the last two
        // checks would pass without proving anything.
        QTRY_VERIFY(!testing::await(ctx().bind().mainLoadAb()).isEmpty());
        QVERIFY(!testing::await(ctx().bind().mainLoadGroup()).isEmpty());
        QStringList resets;
        // Context object of both connections. It is declared after resets and so destroyed before
        // it, which ends the connections while the list they append to still exists. The
        // comparison also catches a signal that fires twice.
        QObject watcher;
        connect(&ab(), &AbModel::booksChanged, &watcher, [&resets] { resets << "books"; });
        connect(&groups(), &GroupModel::peersChanged, &watcher, [&resets] { resets << "groups"; });
        testing::await(user().logOut());
        QCOMPARE(resets, (QStringList{"books", "groups"}));
        QVERIFY(ab().addressbooks().isEmpty() && ab().currentName.value().isEmpty());
        QVERIFY(groups().peers().isEmpty() && groups().deviceGroups.value().isEmpty());
        QVERIFY(testing::await(ctx().bind().mainLoadAb()).isEmpty());
        QVERIFY(testing::await(ctx().bind().mainLoadGroup()).isEmpty());
    }

    // Signed out and in as someone else while a pull of the first account still waits for
    // its reply: that pull's reply is dropped (the fault marks it), the new account's pull
    // runs in full with its own token, and the cache holds the new account's lists alone,
    // under its token.
    void aPullOfTheAccountBeforeIsDropped_data()
    {
        QTest::addColumn<bool>("books");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("oldBody");
        QTest::newRow("device groups") << false << "/api/device-group/accessible"
                                       << R"({"total":1,"data":[{"name":"old-account-group"}]})";
        QTest::newRow("address books")
            << true << "/api/ab/shared/profiles"
            << R"({"total":1,"data":[{"guid":"old-account-guid","name":"old-account-book",
                   "owner":"demo","rule":2}]})";
    }
    void aPullOfTheAccountBeforeIsDropped()
    {
        QFETCH(bool, books);
        QFETCH(QString, path);
        QFETCH(QString, oldBody);
        // The books case needs a second account on the demo seed, so a token for ops is added;
        // groupSeed() already has two users with a token each.
        restart(books ? demoSeedWithTokens({{"ops-token", "ops"}}) : groupSeed());
        const QString next = books ? "ops" : "ann";
        const QString nextToken = books ? "ops-token" : "ann-token";
        signInStored("demo");
        user().userName = "demo";
        // Holds the first account's reply back for 400 ms and fills it with old-account names, so
        // that a trace of it in the model or the cache can be recognised.
        m_server->setFault(
            faultOf(QJsonObject{{"path", path},
                                {"status", 200},
                                {"body", QJsonDocument::fromJson(oldBody.toUtf8()).object()},
                                {"delayMs", 400}}));
        auto done = std::make_shared<bool>(false);
        // The lambda captures nothing and takes what it needs as parameters, which the coroutine
        // keeps in its frame. Captures would belong to the lambda object, which is gone at the end
        // of this statement while the coroutine is still waiting.
        [](UserModel &user, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await user.updateOtherModels();
            *done = true;
        }(user(), done);
        QTRY_COMPARE(requestsTo(path), 1);

        // Out, and in as the next user, whose pull must not wait for the first one.
        m_server->clearFaults();
        testing::await(user().logOut());
        setOption("access_token", nextToken);
        setOption("user_info", QString::fromUtf8(R"({"name":"%1","status":1})").arg(next));
        user().userName = next;
        testing::await(user().updateOtherModels());
        // The first pull has to finish as well, with its reply discarded. A check made before that
        // could miss a late overwrite of the second account's lists.
        QTRY_VERIFY(*done);
        QTRY_VERIFY(!ab().current().pulling);

        // The next user's pull ran in full, once: each request (path and page) once with the
        // next user's token (the first pull sent nothing with it), the delayed one once with
        // each token.
        QMap<QString, int> nextRequests;
        for (const auto &request : m_server->requestLog()) {
            if (headerOf(request, "authorization") == "Bearer " + nextToken.toUtf8())
                ++nextRequests[request.path + u'?' + request.query];
        }
        QVERIFY(headerOf(requestsOf(path).last(), "authorization").endsWith(nextToken.toUtf8()));
        for (auto it = nextRequests.cbegin(); it != nextRequests.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // Two requests in all, one from each pull, show that the first pull did not repeat its
        // request and that the second did not settle for the reply still on its way.
        QCOMPARE(requestsTo(path), 2);
        QVERIFY(!user().currentUserRequestInProgress());

        const QString cache =
            testing::await(books ? ctx().bind().mainLoadAb() : ctx().bind().mainLoadGroup());
        // The cache names the token it was written for, and loadCache restores it for that token
        // alone. Besides the marked names, the guid of the first user's own book must be missing
        // too.
        const QJsonObject cached = QJsonDocument::fromJson(cache.toUtf8()).object();
        QCOMPARE(cached.value("access_token").toString(), nextToken);
        QVERIFY2(!cache.contains("old-account") && !cache.contains("ab-demo-personal"),
                 qPrintable(cache));
        if (books) {
            QVERIFY(!ab().addressBookNames().contains("old-account-book"));
            QVERIFY(ab().book(kPersonalAbName));
            QVERIFY(!ab().pullInProgress);
        } else {
            QStringList names;
            for (const auto &group : groups().deviceGroups.value())
                names << group.name;
            // Sorted without regard to case, with A before a, although the seed lists b first. The
            // signed-in user heads the list of users.
            QCOMPARE(names, QStringList({"A", "a", "b"}));
            QCOMPARE(groups().users.value().first().name, next);
            QVERIFY(!groups().groupLoading.value());
        }
    }

    // After sign-out the remote-ID suggestions no longer offer the account's peers (its
    // books' and its device groups'), by id or alias or host name.
    void suggestionsForgetTheAccountOnSignOut()
    {
        // The loader gathers its peers in its own time, so the first lookup is retried until they
        // have reached it; after sign-out the retry waits for them to go. The last lookup uses
        // 23456789, which is contained in both ids found before, 123456789 and 823456789, so it
        // covers the two peers at once.
        AllPeersLoader loader(ctx());
        loader.init([] {});
        pullBooksAs("demo");
        testing::await(groups().pull());
        const auto offered = [&loader](const QString &text) {
            QStringList ids;
            for (const Peer &peer : autocompleteOptions(text, loader.peers, loader.loaded()))
                ids << peer.id;
            return ids;
        };
        QTRY_COMPARE(offered(QStringLiteral("办公")), QStringList{"123456789"});
        QCOMPARE(offered(QStringLiteral("sato-mbp")), QStringList{"823456789"});
        testing::await(user().logOut());
        QTRY_VERIFY(offered(QStringLiteral("办公")).isEmpty());
        QVERIFY(offered(QStringLiteral("sato-mbp")).isEmpty());
        QVERIFY(offered(QStringLiteral("23456789")).isEmpty());
    }

    // A token that a header cannot carry whole (it would add headers, or a whole request, of
    // the server's choosing) is refused when the server hands it out and when it is read
    // back from storage: nobody is signed in with it, and no request carries it.
    void unusableTokensAreRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("CR LF") << "tok\r\nX-Injected: yes";
        QTest::newRow("empty line") << "tok\r\n\r\nGET /api/peers HTTP/1.1\r\nHost: x\r\n";
        QTest::newRow("line feed") << "tok\nX-Injected: yes";
        QTest::newRow("non-ASCII") << QStringLiteral("tök");
        QTest::newRow("blank") << "tok en";
        QTest::newRow("empty") << "";
    }
    void unusableTokensAreRefused()
    {
        QFETCH(QString, token);
        const QJsonObject answer{{"type", "access_token"},
                                 {"access_token", token},
                                 {"user", QJsonObject{{"name", "demo"}}}};
        m_server->setFault(
            faultOf(QJsonObject{{"path", "/api/login"}, {"status", 200}, {"body", answer}}));
        const LoginRequest request = demoLogin();
        try {
            testing::await(user().login(request));
            QFAIL("the login succeeded");
        } catch (const RequestException &e) {
            QCOMPARE(e.error(), kUnusableTokenError);
        }
        QVERIFY(user().userName.value().isEmpty());
        QVERIFY(option("user_info").isEmpty());
        // An empty stored token is simply the signed-out state, so the second half has nothing to
        // check for that row.
        if (token.isEmpty())
            return;

        // Stored (by an older version, or by hand): the start-up signs out without sending it.
        setOption("access_token", token);
        setOption("user_info", R"({"name":"demo","status":1})");
        // A request made meanwhile carries no token.
        QCOMPARE(getHttpHeaders(ctx()), getHttpHeaders(QString()));
        testing::await(user().refreshCurrentUser());
        QCOMPARE(requestsTo("/api/currentUser"), 0);
        QVERIFY(user().userName.value().isEmpty());
        QVERIFY(option("access_token").isEmpty());
        QVERIFY(option("user_info").isEmpty());
        // Looks through everything sent during the test. In the CR LF and line feed rows, a token
        // written into a header unchanged would have appeared on the server as a header of this
        // name.
        for (const auto &logged : m_server->requestLog())
            QVERIFY(headerOf(logged, "x-injected").isEmpty());
    }

    // Server texts of any length are cut where they are taken in: names, aliases, host
    // names and tags to kMaxNameLength, notes and errors to a few KB, each with an ellipsis;
    // so is what the cache keeps and what the log shows.
    void longServerTextsAreCut()
    {
        // A million characters in six places, five in the peer and one as the tag's own name. The
        // limits count the ellipsis: the cut name is kMaxNameLength long with the ellipsis as its
        // last character. The peer's tags and the book's have to be cut alike, or they would no
        // longer match.
        const QString huge(1'000'000, u'x');
        const QJsonObject peer{{"id", "123456789"}, {"alias", huge}, {"hostname", huge},
                               {"username", huge},  {"note", huge},  {"tags", QJsonArray{huge}}};
        m_server->setFault(
            faultOf(QJsonObject{{"path", "/api/ab/peers"},
                                {"status", 200},
                                {"body", QJsonObject{{"total", 1}, {"data", QJsonArray{peer}}}}}));
        m_server->setFault(faultOf(QJsonObject{
            {"path", "/api/ab/tags/ab-demo-personal"},
            {"status", 200},
            {"body", QJsonArray{QJsonObject{{"name", huge}, {"color", qint64(4283215696)}}}}}));
        DebugLogCapture log;
        pullBooksAs("demo");
        const BaseAb *book = ab().book(kPersonalAbName);
        QVERIFY(book);
        QCOMPARE(book->peers.size(), 1);
        const Peer &taken = book->peers.first();
        const QString name = cutName(huge);
        QCOMPARE(name.size(), kMaxNameLength);
        QVERIFY(name.endsWith(QChar(0x2026)));
        QCOMPARE(taken.alias, name);
        QCOMPARE(taken.hostname, name);
        QCOMPARE(taken.username, name);
        QCOMPARE(taken.note, cutNote(huge));
        QCOMPARE(taken.note.size(), kMaxNoteLength);
        QCOMPARE(taken.tags, QStringList{name});
        QCOMPARE(book->tags, QStringList{name});
        QVERIFY(book->tagColors.contains(name));
        QString cache;
        // The assignment inside the condition keeps the text of the last attempt, which the next
        // line measures. Under 20,000 characters for a book that arrived as some six million shows
        // that the cut texts are cached and not the originals.
        QTRY_VERIFY(!(cache = testing::await(ctx().bind().mainLoadAb())).isEmpty());
        QVERIFY2(cache.size() < 20000, qPrintable(QString::number(cache.size())));

        // An error of any length, in the book's banner and under the password field.
        m_server->setFault(faultOf(QJsonObject{
            {"path", "/api/ab/peers"}, {"status", 500}, {"body", QJsonObject{{"error", huge}}}}));
        testing::await(ab().pullAb(ForcePullAb::current));
        QTRY_VERIFY(!ab().current().pulling);
        QVERIFY(!book->pullError.value().isEmpty());
        // The 200 characters of slack are for the translated lead-in that stands before the
        // server's error in the banner.
        QVERIFY(book->pullError.value().size() <= kMaxErrorLength + 200);
        m_server->setFault(faultOf(QJsonObject{
            {"path", "/api/login"}, {"status", 401}, {"body", QJsonObject{{"error", huge}}}}));
        const LoginRequest request = demoLogin();
        try {
            testing::await(user().login(request));
            QFAIL("the login succeeded");
        } catch (const RequestException &e) {
            QCOMPARE(e.error(), cutText(huge, kMaxErrorLength));
        }
        for (const QString &line : log.lines())
            QVERIFY2(line.size() < 2 * kMaxErrorLength, qPrintable(line.left(200)));
    }

    void groupsArePulledPageByPage()
    {
        restart(groupSeed());
        signInStored("demo");
        user().userName = "demo";
        // A is among the server's groups, so this selection survives the pull. The later one,
        // gone, is not listed and has to be cleared.
        groups().selectedAccessibleItemName = "A";
        QSignalSpy reloaded(&groups().peersModel(), &Peers::changed);
        testing::await(groups().pull());
        // One signal for two pages: the views are told once the whole list is there, not after
        // each page.
        QCOMPARE(reloaded.count(), 1);
        QCOMPARE(requestsTo("/api/peers"), 2);
        QCOMPARE(groups().peers().size(), 150);
        QCOMPARE(groups().peersModel().peers().size(), 150);
        QCOMPARE(groups().peers().first().platform, QStringLiteral("Linux"));
        QStringList names;
        for (const auto &group : groups().deviceGroups.value())
            names.append(group.name);
        QCOMPARE(names, QStringList({"A", "a", "b"}));
        QCOMPARE(groups().users.value().first().name, QStringLiteral("demo"));
        QCOMPARE(groups().selectedAccessibleItemName.value(), QStringLiteral("A"));
        QVERIFY(groups().initialized() && !groups().groupLoading.value());

        // A peer online before the pull stays online; a selection no longer listed goes.
        groups().peers()[3].online = true;
        groups().selectedAccessibleItemName = "gone";
        // A server that claims far more than it lists: reading stops at a page adding nothing.
        m_server->setFault(fault(R"({"path":"/api/device-group/accessible","total":100000000})"));
        m_server->clearLog();
        testing::await(groups().pull());
        // The fault raises the announced total and leaves the list alone. The first request brings
        // the three groups, the second adds none and ends the reading, although 100,000,000 were
        // announced.
        QCOMPARE(requestsTo("/api/device-group/accessible"), 2);
        QVERIFY(groups().peers()[3].online);
        QVERIFY(groups().selectedAccessibleItemName.value().isEmpty());

        // Not forced after a completed pull: nothing is asked.
        m_server->clearLog();
        testing::await(groups().pull(false));
        QCOMPARE(m_server->requestLog().size(), 0);

        // The cache written for this token is read back with the login names, by a model
        // that has not pulled yet; under another token it is not.
        {
            GroupModel fresh(ctx());
            fresh.setUserModel(&user());
            testing::await(fresh.loadCache());
            QCOMPARE(fresh.peers().size(), 150);
            QCOMPARE(fresh.peers().first().loginName, QStringLiteral("demo"));
            QCOMPARE(fresh.deviceGroups.value().size(), 3);
        }
        setOption("access_token", "another-token");
        {
            GroupModel fresh(ctx());
            testing::await(fresh.loadCache());
            QVERIFY(fresh.peers().isEmpty());
        }
        const QJsonObject cache =
            QJsonDocument::fromJson(testing::await(ctx().bind().mainLoadGroup()).toUtf8()).object();
        QCOMPARE(cache.keys().size(), 4);
        QCOMPARE(cache.value("peers").toArray().first().toObject().value("login_name").toString(),
                 QStringLiteral("demo"));
    }

    // A big cache shows its lists with one change each: a binding on a list does not run
    // once per item.
    void aGroupCacheLoadsEachListInOneChange()
    {
        setOption("access_token", "cache-token");
        QJsonArray groups;
        QJsonArray users;
        for (int i = 0; i < 500; ++i) {
            groups.append(QJsonObject{{"name", QStringLiteral("g%1").arg(i)}});
            users.append(QJsonObject{{"name", QStringLiteral("u%1").arg(i)}});
        }
        const QJsonObject cache{{"access_token", "cache-token"},
                                {"device_groups", groups},
                                {"users", users},
                                {"peers", QJsonArray()}};
        // Stored under the same token as the option above, since a cache written for another token
        // is not restored. The model is created afterwards, so its lists start out empty.
        testing::await(
            ctx().bind().mainSaveGroup(QString::fromUtf8(QJsonDocument(cache).toJson())));
        GroupModel fresh(ctx());
        int groupChanges = 0;
        int userChanges = 0;
        // A notifier stops reporting when it is destroyed, so both are held in variables for the
        // length of the test. Setting the property again for each of the 500 items would count 500
        // changes where 1 is expected.
        const QPropertyNotifier groupsSeen =
            fresh.deviceGroups.addNotifier([&groupChanges] { ++groupChanges; });
        const QPropertyNotifier usersSeen =
            fresh.users.addNotifier([&userChanges] { ++userChanges; });
        testing::await(fresh.loadCache());
        QCOMPARE(fresh.deviceGroups.value().size(), 500);
        QCOMPARE(fresh.deviceGroups.value().last().name, QStringLiteral("g499"));
        QCOMPARE(fresh.users.value().size(), 500);
        QCOMPARE(groupChanges, 1);
        QCOMPARE(userChanges, 1);
    }

    // Runs on one filled model, so each step starts from what the last one left. An ordinary error
    // sets groupLoadError and keeps the 150 peers and three groups, a disabled account empties the
    // lists, and a 401 ends the session. The text "Admin required!" is not shown as it came but
    // replaced with the tip about upgrading the server.
    void groupFailures()
    {
        restart(groupSeed());
        signInStored("demo");
        user().userName = "demo";
        testing::await(groups().pull());
        QCOMPARE(groups().peers().size(), 150);
        m_server->setFault(fault(R"({"path":"/api/users","status":403,
                                    "body":{"error":"Admin required!"}})"));
        testing::await(groups().pull());
        QCOMPARE(groups().groupLoadError.value(),
                 translate(ctx(), "pull_group_failed_tip") + ": " +
                     translate(ctx(), "upgrade_kalvenor_server_vell_to_{1.1.10}_tip"));
        QCOMPARE(groups().peers().size(), 150);
        QVERIFY(!groups().groupLoading.value());

        // A failed read of the device groups keeps them and shows why.
        m_server->clearFaults();
        m_server->setFault(fault(R"({"path":"/api/device-group/accessible","status":500,
                                    "body":{"error":"down"}})"));
        testing::await(groups().pull());
        QCOMPARE(groups().groupLoadError.value(),
                 translate(ctx(), "pull_group_failed_tip") + ": " + translate(ctx(), "down"));
        QCOMPARE(groups().deviceGroups.value().size(), 3);
        QCOMPARE(groups().peers().size(), 150);

        // An error about a disabled account empties the lists.
        m_server->setFault(fault(R"({"path":"/api/users","status":200,
                                    "body":{"error":"User disabled"}})"));
        // The device-group fault from the step before is still in force, because faults for
        // different paths stand side by side until clearFaults() is called.
        testing::await(groups().pull());
        QVERIFY(groups().peers().isEmpty() && groups().deviceGroups.value().isEmpty());

        // A 401 signs out.
        m_server->clearFaults();
        m_server->setFault(fault(R"({"path":"/api/peers","status":401,"body":{"error":"x"}})"));
        testing::await(groups().pull());
        QTRY_VERIFY(user().userName.value().isEmpty());
        QVERIFY(option("access_token").isEmpty());
    }

    // --- The dialogs ---

    void passwordLoginSignsInAndPullsGroups_data() { bothPaths_data(); }
    void passwordLoginSignsInAndPullsGroups()
    {
        QFETCH(bool, relay);
        useRelay(relay);
        // The outer optional tells whether the dialog has finished, and the inner one holds its
        // answer, which may itself be empty. The coroutine and the test share ownership, so a test
        // that fails early leaves nothing dangling.
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        [](WindowContext &context, auto out) -> QCoro::Task<> {
            out->emplace(co_await loginDialog(context, QJsonArray()));
        }(ctx(), result);
        QTRY_VERIFY(m_window->find<QPushButton>("Login"));
        // The first press comes with both fields empty: it must report the missing name and send
        // nothing. The count of one login at the end covers this press too, together with the
        // double press.
        m_window->click("Login");
        QCOMPARE(m_window->find<DialogTextField>("usernameField")->errorText(),
                 std::optional(translate(ctx(), "Username missed")));
        m_window->find<DialogTextField>("usernameField")->lineEdit()->setText("demo");
        m_window->find<PasswordWidget>("passwordField")->lineEdit()->setText("demo-pass");
        m_server->setFault(fault(R"({"path":"/api/login","delayMs":150})"));
        m_window->click("Login");
        // A second press while the login runs sends nothing.
        m_window->click("Login");
        QTRY_VERIFY(result->has_value());
        QCOMPARE(**result, std::optional<bool>(true));
        QCOMPARE(requestsTo("/api/login"), 1);
        QVERIFY(!option("access_token").isEmpty());
        QCOMPARE(user().userName.value(), QStringLiteral("demo"));
        QTRY_VERIFY(requestsTo("/api/device-group/accessible") > 0);
        QTRY_VERIFY(!groups().deviceGroups.value().isEmpty());
    }

    // Both users belong to demo.json, where one is asked for a code by e-mail and the other for a
    // two-factor code. The codes have six characters, the length at which the dialog sends them by
    // itself.
    void codeChallenges_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("email");
        QTest::newRow("e-mail code") << "张伟"
                                     << "zhang-pass"
                                     << "A1B2C3" << true;
        QTest::newRow("two-factor code") << "佐藤"
                                         << "sato-pass"
                                         << "123456" << false;
    }
    void codeChallenges()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(bool, email);
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        [](WindowContext &context, auto out) -> QCoro::Task<> {
            out->emplace(co_await loginDialog(context, QJsonArray()));
        }(ctx(), result);
        QTRY_VERIFY(m_window->find<QPushButton>("Login"));
        m_window->find<DialogTextField>("usernameField")->lineEdit()->setText(name);
        m_window->find<PasswordWidget>("passwordField")->lineEdit()->setText(password);
        m_window->click("Login");
        // The password alone is not enough for these users: the server's first answer asks for a
        // code, and the verification dialog becomes the one shown. The e-mail field tells which of
        // the two kinds it is.
        QTRY_COMPARE(m_window->shown()->objectName(), QStringLiteral("verificationCodeDialog"));
        QCOMPARE(m_window->find<DialogTextField>("emailField") != nullptr, email);
        QLineEdit *field =
            m_window->shown()->findChild<DialogVerificationCodeField *>()->lineEdit();
        field->setText(code.left(5));
        QVERIFY(!m_window->find<QPushButton>("Verify")->isEnabled());
        m_server->setFault(fault(R"({"path":"/api/login","delayMs":150})"));
        // The sixth character sends the code at once, and only once.
        field->setText(code);
        m_window->click("Verify");
        QTRY_VERIFY(result->has_value());
        // The sign-in was completed in the verification dialog, and the login dialog's own answer
        // is false even so. The stored token and the user name are the proof of success. Two
        // logins were sent, one with the password and one with the code.
        QCOMPARE(**result, std::optional<bool>(false));
        QCOMPARE(requestsTo("/api/login"), 2);
        QVERIFY(!option("access_token").isEmpty());
        QCOMPARE(user().userName.value(), name);
        QTRY_VERIFY(requestsTo("/api/device-group/accessible") > 0);
    }

    void externalSignIn()
    {
        // The same texts twice, the second time with the body: the body is still taken.
        const QJsonObject waiting{
            {"state_msg", "Waiting"}, {"failed_msg", ""}, {"url", "file:///etc/passwd"}};
        QJsonObject done = waiting;
        done.insert("auth_body",
                    QJsonObject{{"type", "access_token"},
                                {"access_token", kDemoToken},
                                {"user", QJsonObject{{"name", "demo"}, {"status", 1}}}});
        standin::overrideScenario("server.accountAuth",
                                  QJsonObject{{"*", QJsonArray{waiting, done}}});
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        const QJsonArray options{QJsonObject{{"name", "github"}},
                                 QJsonObject{{"name", "okta"}, {"icon", QString(70000, u'x')}}};
        [](WindowContext &context, auto out, QJsonArray preset) -> QCoro::Task<> {
            out->emplace(co_await loginDialog(context, preset));
        }(ctx(), result, options);
        QTRY_COMPARE(m_window->shown()->findChildren<WidgetOP *>().size(), 2);
        const QList<WidgetOP *> rows = m_window->shown()->findChildren<WidgetOP *>();
        QList<QUrl> opened;
        // Replaces the opening of a browser with a list, so the test can check what would have
        // been opened. The address in the replies is a file: one and has to be left out.
        rows[0]->setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
        QCOMPARE(usableProviderSvg(rows[1]->config().icon), std::nullopt);
        rows[0]->button()->click();
        // While one provider's sign-in runs, the other ways in are locked: the second provider's
        // button and the password login. This is checked right after the click, so the lock has to
        // be set within it.
        QVERIFY(!rows[1]->button()->isEnabled());
        QVERIFY(!m_window->find<QPushButton>("Login")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), 8000);
        QCOMPARE(**result, std::optional<bool>(true));
        QVERIFY(opened.isEmpty()); // not a web page
        QCOMPARE(user().userName.value(), QStringLiteral("demo"));
        QCOMPARE(option("access_token"), kDemoToken);
    }

    void providerRowsAreLaidOut()
    {
        // GitHub has its own spelling and its own icon. A provider without an entry, such as
        // keycloak, gets its first letter raised and the default icon.
        QCOMPARE(providerDisplayName("github"), QStringLiteral("GitHub"));
        QCOMPARE(providerDisplayName("keycloak"), QStringLiteral("Keycloak"));
        QCOMPARE(providerIconAsset("GitHub"), QStringLiteral(":/assets/auth-github.svg"));
        QCOMPARE(providerIconAsset("keycloak"), QStringLiteral(":/assets/auth-default.svg"));
        const QString svg =
            QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>");
        QVERIFY(usableProviderSvg(svg).has_value());
        QVERIFY(!usableProviderSvg(QStringLiteral("<not svg")).has_value());

        // The returned task is dropped: a QCoro task starts at once and runs on without its
        // handle, and this test is concerned with the open dialog, not with its answer.
        loginDialog(ctx(), QJsonArray{QJsonObject{{"name", "github"}},
                                      QJsonObject{{"name", "a-provider-with-a-long-name"}}});
        QTRY_VERIFY(m_window->shown() && m_window->shown()->findChildren<WidgetOP *>().size() == 2);
        const QList<WidgetOP *> rows = m_window->shown()->findChildren<WidgetOP *>();
        // The row is driven by hand through start() and handleReply(), so the failure arrives at a
        // known moment. A reply with a failed_msg has to end this row's polling and release the
        // other row.
        rows[0]->start();
        rows[0]->handleReply(
            R"({"state_msg":"","failed_msg":"The provider refused the sign-in, twice over"})");
        QVERIFY(!rows[0]->isPolling());
        QVERIFY(rows[1]->button()->isEnabled());
        // The failure text lies under the button, inside the row, once laid out; and each
        // label fits its button.
        const QLabel *failure = rows[0]->findChild<QLabel *>("failureText");
        // Maps the label into the row's coordinates anew on each call. The wait below depends on
        // that, because the label gets its final place when the layout runs, after its text was
        // set.
        const auto textBox = [&] {
            return QRect(failure->mapTo(rows[0], QPoint(0, 0)), failure->size());
        };
        QTRY_VERIFY(failure->isVisible() &&
                    textBox().top() >= rows[0]->button()->geometry().bottom() &&
                    rows[0]->rect().contains(textBox()));
        QVERIFY(failure->height() >= failure->fontMetrics().height());
        for (WidgetOP *row : rows) {
            const QLabel *label = row->findChild<QLabel *>("providerLabel");
            for (const QString &line : label->text().split(u'\n'))
                QVERIFY(label->fontMetrics().horizontalAdvance(line) <= label->width());
            QVERIFY(row->button()->rect().contains(
                QRect(label->mapTo(row->button(), QPoint(0, 0)), label->size())));
        }
    }

    // shown is the expected display form: the first letter is raised and the rest stays as typed,
    // as in "Company sign-on (okta)"; github, with its inner capital, is the exception. whole is
    // false for the one name that does not fit on two lines.
    void providerLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("whole");
        QTest::newRow("github") << "github"
                                << "GitHub" << true;
        QTest::newRow("keycloak") << "keycloak"
                                  << "Keycloak" << true;
        QTest::newRow("google") << "google"
                                << "Google" << true;
        QTest::newRow("authentik") << "authentik"
                                   << "Authentik" << true;
        QTest::newRow("pingidentity") << "pingidentity"
                                      << "Pingidentity" << true;
        QTest::newRow("Microsoft Entra ID") << "Microsoft Entra ID"
                                            << "Microsoft Entra ID" << true;
        QTest::newRow("company sign-on") << "company sign-on (okta)"
                                         << "Company sign-on (okta)" << true;
        QTest::newRow("too long for two lines")
            << "an-identity-provider-with-a-very-long-name"
            << "An-identity-provider-with-a-very-long-name" << false;
    }

    // A provider's button shows "Continue with" and the whole name, on one line or two,
    // drawn inside the button at a size of the type scale; only a name too long for two
    // lines is cut short, its whole label then the button's tooltip.
    void providerLabels()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(bool, whole);
        loginDialog(ctx(), QJsonArray{QJsonObject{{"name", name}}});
        QTRY_VERIFY(m_window->shown() && m_window->shown()->findChild<WidgetOP *>());
        WidgetOP *row = m_window->shown()->findChild<WidgetOP *>();
        QPushButton *button = row->button();
        const QLabel *label = row->findChild<QLabel *>("providerLabel");
        QTRY_VERIFY(button->isVisible() && label->width() > 0);
        const QString full = translate(ctx(), QStringLiteral("Continue with")) + u' ' + shown;
        // Split at the line feed here and joined with a blank for the comparison. A break may thus
        // take the place of a blank between words, but one inside a word, or a lost character,
        // would fail.
        const QStringList lines = label->text().split(u'\n');
        QVERIFY(lines.size() <= 2);
        if (whole) {
            QCOMPARE(lines.join(u' '), full);
            QVERIFY(label->toolTip().isEmpty());
        } else {
            QVERIFY(lines.join(u' ').endsWith(QChar(0x2026)));
            QCOMPARE(label->toolTip(), full);
        }
        const int pixels = QFontInfo(label->font()).pixelSize();
        QVERIFY2(pixels == textRolePixelSize(TextRole::body) ||
                     pixels == textRolePixelSize(TextRole::bodySmall) ||
                     pixels == textRolePixelSize(TextRole::caption),
                 qPrintable(QString::number(pixels)));
        const QRect labelBox(label->mapTo(button, QPoint(0, 0)), label->size());
        QVERIFY(button->rect().contains(labelBox));

        // What is drawn: the ink of the lines lies inside the label, clear of its edges
        // (nothing clipped), as wide as the widest line and in as many bands as lines.
        const QImage picture = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The background colour is measured from the picture and not assumed, so the check does
        // not depend on the theme in use. Pixel positions are used as widget coordinates, which is
        // right at a device pixel ratio of 1.
        const QColor ground = drawnColours(picture, labelBox).ground;
        int left = INT_MAX, right = -1, bands = 0;
        bool inBand = false;
        for (int y = labelBox.top(); y <= labelBox.bottom(); ++y) {
            bool inked = false;
            for (int x = labelBox.left(); x <= labelBox.right(); ++x) {
                // A contrast above 2 against the background counts as ink. The faintest edge
                // pixels of smoothed text stay below that and do not widen the measured area.
                if (contrastRatio(picture.pixelColor(x, y), ground) > 2.0) {
                    inked = true;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
            // Adds one when an inked row follows an empty one. Rows that read empty, ink, ink,
            // empty, ink give two bands, as two lines of text should; a line that was cut away or
            // drawn over the other would give fewer.
            bands += inked && !inBand;
            inBand = inked;
        }
        QVERIFY2(left > labelBox.left() && right < labelBox.right(),
                 qPrintable(QStringLiteral("ink %1-%2 in %3-%4")
                                .arg(left)
                                .arg(right)
                                .arg(labelBox.left())
                                .arg(labelBox.right())));
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString &line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // Advance widths include the small blank margins of the first and last glyph and the ink
        // does not, so the two may differ by up to 4 pixels.
        QVERIFY2(
            std::abs((right - left + 1) - widest) <= 4,
            qPrintable(
                QStringLiteral("%1 px of ink, %2 px of text").arg(right - left + 1).arg(widest)));
        QCOMPARE(bands, lines.size());
    }

    // A login cancelled with Escape while its answer is on the way: the late success signs
    // nobody in (no user name, no token, no user info).
    void aLoginAnsweredAfterEscapeSignsNobodyIn()
    {
        DebugLogCapture log;
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        [](WindowContext &context, auto out) -> QCoro::Task<> {
            out->emplace(co_await loginDialog(context, QJsonArray()));
        }(ctx(), result);
        QTRY_VERIFY(m_window->find<QPushButton>("Login"));
        m_window->find<DialogTextField>("usernameField")->lineEdit()->setText("demo");
        m_window->find<PasswordWidget>("passwordField")->lineEdit()->setText("demo-pass");
        m_server->setFault(fault(R"({"path":"/api/login","delayMs":300})"));
        m_window->click("Login");
        // Escape is pressed once the server has the request and its delay of 300 ms is running.
        // Pressed earlier, it might close the dialog before a login was sent.
        QTRY_COMPARE(requestsTo("/api/login"), 1);
        QTest::keyClick(m_window->root->windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(result->has_value());
        QCOMPARE(**result, std::optional<bool>(false));
        // The dialog closes first and the answer comes later. Waiting for this log line makes sure
        // that the late success has been dealt with before the session is checked to be empty.
        QTRY_VERIFY(log.contains("login: the answer came after its dialog was closed: dropped"));
        QVERIFY(!user().isLogin());
        QVERIFY(option("access_token").isEmpty());
        QVERIFY(option("user_info").isEmpty());
    }

    void closingDuringASignInEndsTheFlow()
    {
        const QJsonObject waiting{{"state_msg", "Waiting"}, {"failed_msg", ""}};
        // With nothing but a waiting answer the sign-in cannot complete, so it is still polling
        // when the dialog closes.
        standin::overrideScenario("server.accountAuth", QJsonObject{{"*", QJsonArray{waiting}}});
        loginDialog(ctx(), QJsonArray{QJsonObject{{"name", "github"}}});
        QTRY_VERIFY(m_window->shown() && m_window->shown()->findChild<WidgetOP *>());
        WidgetOP *row = m_window->shown()->findChild<WidgetOP *>();
        row->button()->click();
        QTRY_VERIFY(row->isPolling());
        // Shows that a sign-in result is there before closing. The empty result at the end then
        // means that closing ended the sign-in in the core as well as in the dialog.
        QVERIFY(!testing::await(ctx().bind().mainAccountAuthResult()).isEmpty());
        m_window->closeAll();
        QTRY_VERIFY(!m_window->shown());
        QTRY_VERIFY(testing::await(ctx().bind().mainAccountAuthResult()).isEmpty());
    }

    void logOutConfirmation()
    {
        signInStored();
        user().userName = "stored";
        logOutConfirmDialog(ctx());
        QTRY_VERIFY(m_window->find<QPushButton>("OK"));
        m_window->click("OK");
        QTRY_VERIFY(user().userName.value().isEmpty());
        QCOMPARE(requestsTo("/api/logout"), 1);
        QVERIFY(option("access_token").isEmpty());
    }

    void booksArePulledAndTheLastChosenIsCurrent()
    {
        // The personal book comes first and is the current one as long as no stored name says
        // otherwise. The read-only book is listed but missing from those that can be written to.
        pullBooksAs("demo");
        QCOMPARE(
            ab().addressBookNames(),
            QStringList({"My address book", QStringLiteral("团队 Team"), "Support (read-only)"}));
        QCOMPARE(ab().currentName.value(), QStringLiteral("My address book"));
        QVERIFY(ab().current().initialized);
        QCOMPARE(ab().currentAbPeers().size(), 3);
        QCOMPARE(ab().currentAbPeers().first().alias, QStringLiteral("办公室"));
        QCOMPARE(ab().currentAbTags(), QStringList({QStringLiteral("工作"), "Linux"}));
        QCOMPARE(ab().addressBooksCanWrite(),
                 QStringList({"My address book", QStringLiteral("团队 Team")}));
        // No server limit: never full; at the limit the personal book is.
        QVERIFY(!ab().isCurrentAbFull());
        // The limit is compared with the number of peers in the book, and 3 of 3 is full. Zero
        // means that the server sets no limit, so the value is put back before the test goes on.
        ab().maxPeerOneAb = 3;
        QVERIFY(ab().isCurrentAbFull());
        ab().maxPeerOneAb = 0;
        QVERIFY(!ab().dummyAb().isFull());
        QCOMPARE(ab().getdefaultSharedPassword(), std::nullopt);
        // An unforced pull of read books sends nothing, yet reloads the tab.
        m_server->clearLog();
        QSignalSpy reloaded(&ab().peersModel(), &Peers::changed);
        testing::await(ab().pullAb());
        QCOMPARE(m_server->requestLog().size(), 0);
        QCOMPARE(reloaded.size(), 1);

        // A restart with "current-ab-name" naming the shared book.
        restart(seed("demo.json"));
        // Stored after the restart, so that it lands in the new window, and before the pull, which
        // is when the name is looked up among the books.
        testing::await(ctx().bind().setLocalQueltOption("current-ab-name", "Support (read-only)"));
        pullBooksAs("demo");
        QCOMPARE(ab().currentName.value(), QStringLiteral("Support (read-only)"));
        QTRY_VERIFY(ab().book("My address book")->initialized);
        QCOMPARE(ab().getdefaultSharedPassword(), std::optional<QString>("shared-default-pass"));
        // A shared book never carries hashes.
        QCOMPARE(ab().current().peers.first().hash, QString());
        // A name that is no longer listed falls back to the personal book.
        restart(seed("demo.json"));
        testing::await(ctx().bind().setLocalQueltOption("current-ab-name", "gone"));
        pullBooksAs("demo");
        QCOMPARE(ab().currentName.value(), QStringLiteral("My address book"));
    }

    // A page of 100,000 devices: decoded off the window's thread (a timer keeps firing) and
    // taken in up to the per-page cap.
    void aHugePageLeavesTheWindowResponsive()
    {
        restart(groupSeed());
        signInStored("demo");
        user().userName = "demo";
        // The comma goes before each item but the first, which leaves valid JSON without a
        // trailing one. The body is passed on as a string, so faultOf() does not convert it.
        QByteArray page = R"({"total":100000,"data":[)";
        for (int i = 0; i < 100000; ++i)
            page += (i ? ",{\"id\":\"" : "{\"id\":\"") + QByteArray::number(200000000 + i) + "\"}";
        page += "]}";
        m_server->setFault(faultOf(
            {{"path", "/api/peers"}, {"status", 200}, {"body", QString::fromLatin1(page)}}));
        // The gap is the window thread's own work between two ticks (its processor time), so
        // that a busy machine that leaves the thread waiting does not count.
        const auto threadMs = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        };
        QTimer ticker;
        qint64 lastTick = threadMs();
        qint64 longestGap = 0;
        int ticks = 0;
        // The lambda writes to locals by reference. The timer fires on this thread while await
        // runs the event loop, and it is stopped before the values are read. Work that kept the
        // thread busy for 150 ms between two ticks would show up as a gap of about 150.
        connect(&ticker, &QTimer::timeout, this, [&] {
            const qint64 now = threadMs();
            longestGap = std::max(longestGap, now - lastTick);
            lastTick = now;
            ++ticks;
        });
        ticker.start(10);
        testing::await(groups().pull());
        ticker.stop();
        // The cap for one page takes the first items in the server's order and drops the rest, so
        // the 100,000 announced are not reached.
        QCOMPARE(groups().peers().size(), kMaxListItemsPerPage);
        QCOMPARE(groups().peers().first().id, QStringLiteral("200000000"));
        QVERIFY(ticks > 0);
        QVERIFY2(longestGap < 100, qPrintable(QString::number(longestGap)));
    }

    // A refresh that fails keeps what the book showed, and shows the failure; so does a
    // failed read of the book list or of the device groups.
    void aFailedRefreshKeepsWhatWasShown_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status"); // 0: no answer
        QTest::addColumn<QString>("body");
        QTest::newRow("peers, 500") << "/api/ab/peers" << 500 << "";
        QTest::newRow("peers, hung") << "/api/ab/peers" << 0 << "";
        QTest::newRow("tags, cut short") << "/api/ab/tags/*" << 200 << "[{\"name\"";
        QTest::newRow("book list") << "/api/ab/shared/profiles" << 502 << "";
    }
    void aFailedRefreshKeepsWhatWasShown()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        httpClient(ctx()).setTimeout(std::chrono::milliseconds(400));
        pullBooksAs("demo");
        const QStringList books = ab().addressBookNames();
        const QList<Peer> peers = ab().currentAbPeers();
        const QStringList tags = ab().currentAbTags();
        QCOMPARE(peers.size(), 3);
        // Zero stands for a server that does not answer, and the 400 ms limit set above then ends
        // the request. In the row with the cut-off body the status is 200, so the failure shows
        // when the JSON is parsed and not before.
        if (status)
            m_server->setFault(faultOf({{"path", path}, {"status", status}, {"body", body}}));
        else
            m_server->setFault(faultOf({{"path", path}, {"hang", true}}));
        testing::await(ab().pullAb(ForcePullAb::listAndCurrent));
        QTRY_VERIFY(!ab().current().pulling);
        QCOMPARE(ab().addressBookNames(), books);
        QCOMPARE(ab().currentAbPeers().size(), peers.size());
        QCOMPARE(ab().currentAbPeers().first().id, peers.first().id);
        QCOMPARE(ab().currentAbTags(), tags);
        QVERIFY(
            ab().currentAbPullError().startsWith(translate(ctx(), "pull_ab_failed_tip") + ": "));
        // The cache keeps the peers too.
        ab().saveCache();
        // saveCache() writes what the model holds. If the failed pull had emptied the first book,
        // the cache would carry the loss over to the next start.
        const QJsonObject cache =
            QJsonDocument::fromJson(testing::await(ctx().bind().mainLoadAb()).toUtf8()).object();
        QCOMPARE(
            cache.value("ab_entries").toArray().first().toObject().value("peers").toArray().size(),
            peers.size());
    }

    // An error on /api/ab/personal must not be taken for the sign of a legacy server. The model
    // stays out of legacy mode, and the absence of requests to /api/ab shows that it did not try
    // the legacy document.
    void aPersonalBookFailureKeepsTheBooks()
    {
        pullBooksAs("demo");
        m_server->setFault(fault(R"({"path":"/api/ab/personal","status":500,"body":""})"));
        testing::await(ab().pullAb(ForcePullAb::listAndCurrent));
        QCOMPARE(ab().addressBookNames().size(), 3);
        QVERIFY(!ab().legacyMode.value());
        QVERIFY(!ab().pullInProgress);
        QCOMPARE(requestsTo("/api/ab"), 0);
    }

    // A card of the address-book tab connects with the peer's own password in a shared
    // book, else with the book's default one; a personal book sends none.
    void bookCardsConnectWithTheSharedPassword()
    {
        Peer bare;
        bare.id = QStringLiteral("123456789");
        Peer withPassword = bare;
        withPassword.password = QStringLiteral("own-pass");
        pullBooksAs("demo");
        // The peer has a password of its own and still none is sent, as the current book is the
        // personal one. The same peer in the shared book below sends own-pass, ahead of the book's
        // default.
        QVERIFY(!peerConnectOptions(ctx(), withPassword, PeerTabIndex::ab).password);
        restart(seed("demo.json"));
        testing::await(ctx().bind().setLocalQueltOption("current-ab-name", "Support (read-only)"));
        pullBooksAs("demo");
        ConnectOptions options = peerConnectOptions(ctx(), bare, PeerTabIndex::ab);
        QCOMPARE(options.password, std::optional<QString>("shared-default-pass"));
        QCOMPARE(options.isSharedPassword, std::optional<bool>(true));
        options = peerConnectOptions(ctx(), withPassword, PeerTabIndex::ab);
        QCOMPARE(options.password, std::optional<QString>("own-pass"));
        // Other tabs never send a book's password.
        QVERIFY(!peerConnectOptions(ctx(), withPassword, PeerTabIndex::recent).password);
    }

    void sharedProfilesAndPeersArePaged()
    {
        QJsonObject state = QJsonDocument::fromJson([] {
                                QFile f(QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/demo.json"));
                                f.open(QIODevice::ReadOnly);
                                return f.readAll();
                            }())
                                .object();
        QJsonArray books = state.value("addressBooks").toArray();
        QJsonArray peers;
        // 250 peers need three pages of 100, the last one half full. The 249 books added below
        // join the seed's three to make 252 names; the one that borrows the personal book's name
        // is not among them.
        for (int i = 0; i < 250; ++i)
            peers.append(QJsonObject{{"id", QString::number(300000000 + i)}});
        // books.at(0) gives a copy, so the filled book has to be put back with replace(), and the
        // list itself has to go back into state further down. The seed's first book is the
        // personal one of demo.
        QJsonObject personal = books.at(0).toObject();
        personal.insert("peers", peers);
        books.replace(0, personal);
        for (int i = 0; i < 249; ++i)
            books.append(QJsonObject{{"guid", QString("ab-%1").arg(i)},
                                     {"name", QString("book %1").arg(i)},
                                     {"owner", "demo"}});
        // Named like the personal book: skipped.
        books.append(QJsonObject{{"guid", "ab-fake"},
                                 {"name", "My address book"},
                                 {"owner", "ops"},
                                 {"shares", QJsonObject{{"demo", 3}}}});
        state.insert("addressBooks", books);
        restart(*ServerState::fromSeed(state));
        QSignalSpy booksChanged(&ab(), &AbModel::booksChanged);
        pullBooksAs("demo");
        QCOMPARE(requestsOf("/api/ab/shared/profiles").size(), 3);
        QCOMPARE(ab().addressBookNames().size(), 252);
        // The views hear of the new books at once, not book by book.
        QCOMPARE(booksChanged.size(), 1);
        auto *mine = qobject_cast<Ab *>(ab().book("My address book"));
        QVERIFY(mine && mine->personal);
        QCOMPARE(mine->profile.guid, QStringLiteral("ab-demo-personal"));
        const auto pages = requestsOf("/api/ab/peers");
        QCOMPARE(pages.size(), 3);
        QCOMPARE(pages.last().query, QStringLiteral("current=3&pageSize=100&ab=ab-demo-personal"));
        QCOMPARE(ab().currentAbPeers().size(), 250);
        // A server whose "total" never ends stops at a page adding nothing.
        m_server->setFault(fault(R"({"path":"/api/ab/peers","total":100000})"));
        m_server->clearLog();
        testing::await(ab().pullAb(ForcePullAb::current));
        // Three pages that bring peers and a fourth that adds none. Without that stop, a total of
        // 100,000 would mean 1,000 requests of 100 each.
        QCOMPARE(requestsOf("/api/ab/peers").size(), 4);
        QVERIFY(!ab().current().pulling);
    }

    // An empty message means that the change was accepted. The rows cover the ways to a non-empty
    // one: the status alone, the server's error text, or the status followed by the raw body. A
    // 200 with an empty body is accepted, while {} in a 200 is passed on as a message.
    void changeReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("200 empty") << 200 << QByteArray() << QString();
        QTest::newRow("500 empty") << 500 << QByteArray() << QStringLiteral("HTTP 500");
        QTest::newRow("403 error")
            << 403 << QByteArray(R"({"error":"no right"})") << QStringLiteral("no right");
        QTest::newRow("200 object") << 200 << QByteArray("{}") << QStringLiteral("{}");
        QTest::newRow("502 text") << 502 << QByteArray("bad gateway")
                                  << QStringLiteral("HTTP 502, bad gateway");
    }
    void changeReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        HttpResponse response;
        response.statusCode = status;
        response.body = body;
        QCOMPARE(jsonDecodeActionResp(response), message);
    }

    void eachChangeSendsItsBody()
    {
        pullBooksAs("demo");
        QVERIFY(testing::await(ab().changeAlias("123456789", QStringLiteral("家"))));
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").first().body,
                 QByteArray(R"({"id":"123456789","alias":"家"})"));
        QCOMPARE(ab().currentAbPeers().first().alias, QStringLiteral("家"));
        // addTags() edits the list it is given: the name Untagged is not accepted as a tag and is
        // removed, so tags afterwards holds what was really added.
        QStringList tags{"Untagged", "new"};
        QVERIFY(testing::await(ab().addTags(tags)));
        QCOMPARE(tags, QStringList{"new"});
        QVERIFY(requestsOf("/api/ab/tag/add/ab-demo-personal")
                    .first()
                    .body.startsWith(R"({"name":"new","color":)"));
        QVERIFY(ab().currentAbTags().contains("new"));
        QVERIFY(testing::await(ab().changeTagForPeers({"123456789"}, {"new"})));
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").last().body,
                 QByteArray(R"({"id":"123456789","tags":["new"]})"));
        QVERIFY(testing::await(ab().renameTag("new", "newer")));
        QCOMPARE(requestsOf("/api/ab/tag/rename/ab-demo-personal").first().body,
                 QByteArray(R"({"old":"new","new":"newer"})"));
        // The colour travels as a decimal number: 0xFF112233 is 4279312947. That is beyond a
        // signed 32-bit integer, which is why it is compared as qint64.
        QVERIFY(testing::await(ab().setTagColor("newer", 0xFF112233)));
        QCOMPARE(requestsOf("/api/ab/tag/update/ab-demo-personal").first().body,
                 QByteArray(R"({"name":"newer","color":4279312947})"));
        QCOMPARE(ab().getCurrentAbTagColor("newer"), qint64(0xFF112233));
        QCOMPARE(ab().getCurrentAbTagColor("Untagged"), kUntaggedColor);
        QVERIFY(testing::await(ab().changePersonalHashPassword("123456789", "h1")));
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").last().body,
                 QByteArray(R"({"id":"123456789","hash":"h1"})"));
        // The personal book keeps no shared password.
        m_server->clearLog();
        QVERIFY(!testing::await(ab().changeSharedPassword("My address book", "123456789", "x")));
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").size(), 0);
        // A refusal comes back as a message that names the book, while std::nullopt is the sign of
        // success in the next call.
        QCOMPARE(
            testing::await(ab().addIdToCurrent("123456789", "", "", {}, "")),
            std::optional<QString>("123456789 already exists in address book My address book"));
        QCOMPARE(testing::await(ab().addIdToCurrent("987654321", "a", "pw", {"newer", "gone"}, "")),
                 std::nullopt);
        // The personal book keeps hashes, not passwords; a tag the book lacks is dropped.
        QCOMPARE(requestsOf("/api/ab/peer/add/ab-demo-personal").first().body,
                 QByteArray(R"({"alias":"a","id":"987654321","tags":["newer"]})"));
        QVERIFY(testing::await(ab().deleteTag("newer")));
        QCOMPARE(requestsOf("/api/ab/tag/ab-demo-personal").first().body,
                 QByteArray(R"(["newer"])"));
        QVERIFY(testing::await(ab().deletePeers({"987654321"})));
        QCOMPARE(requestsOf("/api/ab/peer/ab-demo-personal").first().body,
                 QByteArray(R"(["987654321"])"));
        QCOMPARE(ab().idExistIn("123456789"), QStringList{"My address book"});
        // A refused change answers false.
        m_server->setFault(faultOf({{"path", QString("/api/ab/peer/update/") + u'*'},
                                    {"status", 403},
                                    {"body", QJsonObject{{"error", "no right"}}}}));
        QVERIFY(!testing::await(ab().changeAlias("123456789", "x")));
    }

    // The tags without a colour are coloured in one pass, each avoiding the colours chosen
    // before it while the palette lasts; a book of twenty thousand tags is coloured at once.
    void legacyTagsColouredInOnePass()
    {
        restart(seed("legacy.json"));
        pullBooksAs("legacy", "kalvenor-legacy-token-0001");
        auto *legacy = qobject_cast<LegacyAb *>(&ab().current());
        QVERIFY(legacy);
        // The tags and their colours are replaced directly, so serialize() meets 20,000 tags
        // without a colour and has to pick one for each. Going through all tags again for each tag
        // would take some 400 million steps, which the time check is there to catch.
        legacy->tags.clear();
        legacy->tagColors.clear();
        for (int i = 0; i < 20000; ++i)
            legacy->tags << QStringLiteral("tag %1").arg(i);
        QElapsedTimer timer;
        timer.start();
        legacy->serialize();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(legacy->tagColors.size(), 20000);
        QSet<qint64> firstColours;
        for (int i = 0; i < 12; ++i)
            firstColours.insert(legacy->tagColors.value(legacy->tags[i]));
        QCOMPARE(firstColours.size(), 12);
    }

    void legacyServerGivesOneCappedDocument()
    {
        ServerState state = seed("legacy.json");
        restart(std::move(state));
        pullBooksAs("legacy", "kalvenor-legacy-token-0001");
        QVERIFY(ab().legacyMode.value());
        QCOMPARE(ab().addressBookNames(), QStringList{"Legacy address book"});
        auto *legacy = qobject_cast<LegacyAb *>(&ab().current());
        QVERIFY(legacy);
        // Two peers of the three allowed leave room for one more. Adding 333333333 fills the book,
        // and the fourth is refused with the list still at three.
        QCOMPARE(legacy->licensedDevices, 3);
        QCOMPARE(legacy->peers.size(), 2);
        QCOMPARE(legacy->tagColors.value(QStringLiteral("家庭")), qint64(4294198070));
        bool acceptsGzip = false;
        const auto pull = requestsOf("/api/ab").first();
        for (const auto &[name, value] : pull.headers)
            acceptsGzip = acceptsGzip || (name.toLower() == "accept-encoding" && value == "gzip");
        QVERIFY(acceptsGzip);
        // A third peer fills the book; a fourth is refused after the push.
        QCOMPARE(testing::await(ab().addIdToCurrent("333333333", "", "", {}, "")), std::nullopt);
        QCOMPARE(testing::await(ab().addIdToCurrent("444444444", "", "", {}, "")),
                 std::optional<QString>(translate(ctx(), "exceed_max_devices")));
        QCOMPARE(legacy->peers.size(), 3);
        QVERIFY(ab().isCurrentAbFull());
        // A push over 1024 characters goes compressed, and the server reads it back (aliases
        // as long as an alias may be).
        for (const Peer &peer : QList<Peer>(legacy->peers))
            QVERIFY(testing::await(ab().changeAlias(peer.id, QString(kMaxNameLength, u'x'))));
        const auto push = requestsOf("/api/ab").last();
        QCOMPARE(push.method, QByteArray("POST"));
        bool gzipped = false;
        for (const auto &[name, value] : push.headers)
            gzipped = gzipped || (name.toLower() == "content-encoding" && value == "gzip");
        QVERIFY(gzipped);
        // Emptying the local list first means that the three peers found afterwards came from the
        // server, which must have inflated the compressed push to store them.
        legacy->peers.clear();
        QVERIFY(testing::await(legacy->pullAbImpl(false)));
        QCOMPARE(legacy->peers.size(), 3);
        QCOMPARE(legacy->peers.last().alias, QString(kMaxNameLength, u'x'));
        // Relayed, the same push goes as text.
        useRelay(true);
        QVERIFY(testing::await(ab().changeAlias("333333333", QString(kMaxNameLength, u'y'))));
        const auto relayed = requestsOf("/api/ab").last();
        QCOMPARE(relayed.method, QByteArray("POST"));
        QVERIFY(relayed.body.contains(QByteArray(kMaxNameLength, 'y')));
        for (const auto &[name, value] : relayed.headers)
            QVERIFY(name.toLower() != "content-encoding");
        useRelay(false);
        // A broken or oversized compressed body does not inflate.
        QCOMPARE(gzipInflate("\x1f\x8b\x08 broken", 1 << 20), std::nullopt);
        // 100,000 bytes fit under the limit of 1 << 20, which is 1,048,576, and come back whole.
        // With a limit of 99,999, one byte less than the content, the result is nothing at all and
        // not a shortened text.
        const QByteArray big(100000, 'a');
        QCOMPARE(gzipInflate(gzipCompress(big), 1 << 20), std::optional<QByteArray>(big));
        QCOMPARE(gzipInflate(gzipCompress(big), 99999), std::nullopt);
        // A document that breaks part-way keeps the book as it was.
        m_server->setFault(
            faultOf({{"path", "/api/ab"},
                     {"method", "GET"},
                     {"status", 200},
                     {"body", QJsonObject{{"data", R"({"peers":[{"id":"555555555"},5]})"}}}}));
        // The document's first peer is readable and its second item is a number. The new list is
        // not taken over piece by piece: the old three peers stay, and pullError is set.
        QVERIFY(!testing::await(legacy->pullAbImpl(false)));
        QCOMPARE(legacy->peers.size(), 3);
        QVERIFY(!legacy->pullError.value().isEmpty());
    }

    // A legacy book's lists are merged and cut like the other books': a tag given again is
    // dropped, a peer given again replaces the earlier one in its place, and no more than
    // kMaxListItems of each list are read.
    void legacyDocumentListsAreMergedAndCapped()
    {
        restart(seed("legacy.json"));
        pullBooksAs("legacy", "kalvenor-legacy-token-0001");
        auto *legacy = qobject_cast<LegacyAb *>(&ab().current());
        QVERIFY(legacy);
        // The repeats are placed at the head of both lists and kMaxListItems more entries follow,
        // so each list is three items over the limit.
        QJsonArray tags{"b", "a", "b"};
        QJsonArray peers{QJsonObject{{"id", "222222222"}, {"alias", "first"}},
                         QJsonObject{{"id", "111111111"}},
                         QJsonObject{{"id", "222222222"}, {"alias", "again"}}};
        for (qsizetype i = 0; i < kMaxListItems; ++i) {
            tags.append(QStringLiteral("t%1").arg(i));
            peers.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}});
        }
        const QJsonObject document{{"tags", tags}, {"peers", peers}};
        m_server->setFault(faultOf(
            {{"path", "/api/ab"},
             {"method", "GET"},
             {"status", 200},
             {"body",
              QJsonObject{{"licensed_devices", 0},
                          {"data", QString::fromUtf8(QJsonDocument(document).toJson())}}}}));
        QVERIFY(testing::await(legacy->pullAbImpl(false)));
        // The first kMaxListItems items of each list hold one repeat: kMaxListItems - 1 stay.
        const qsizetype last = kMaxListItems - 4;
        // The first kMaxListItems entries of tags are b, a, b and then t0 up to t(kMaxListItems -
        // 4). Dropping the second b leaves kMaxListItems - 1. The limit therefore applies to what
        // is read, before repeats are merged; the other way round, one more entry would have been
        // taken to fill the place.
        QCOMPARE(legacy->tags.size(), kMaxListItems - 1);
        QCOMPARE(legacy->tags.mid(0, 3), QStringList({"b", "a", "t0"}));
        QCOMPARE(legacy->tags.last(), QStringLiteral("t%1").arg(last));
        QCOMPARE(legacy->peers.size(), kMaxListItems - 1);
        // The repeated peer keeps its first position, 0, but has the alias of the later entry, so
        // the order is stable while the newer data wins.
        QCOMPARE(legacy->peers.at(0).id, QStringLiteral("222222222"));
        QCOMPARE(legacy->peers.at(0).alias, QStringLiteral("again"));
        QCOMPARE(legacy->peers.at(1).id, QStringLiteral("111111111"));
        QCOMPARE(legacy->peers.at(2).id, QStringLiteral("p0"));
        QCOMPARE(legacy->peers.last().id, QStringLiteral("p%1").arg(last));
    }

    void aDeletedRecentPeerIsSaidToComeBack()
    {
        // The recent session has the id of a peer in the legacy book, and synchronisation is
        // switched on below. A deletion then lasts just until the next synchronisation, which is
        // what the tip tells the user.
        restart(seed("legacy.json"), QJsonArray{QJsonObject{{"id", "111111111"}}});
        pullBooksAs("legacy", "kalvenor-legacy-token-0001");
        setOption("sync-ab-with-recent-sessions", "Y");
        ab().syncAllFromRecent = false;
        QSignalSpy readded(&ab(), &AbModel::syncedPeerReadded);
        testing::RecordingToasts &toasts = testing::RecordingToasts::install(ctx());
        // Puts the window's own toasts back on each way out of the test, including the early
        // return of a failed check.
        const auto restoreToasts = qScopeGuard([this] { registerWindowToasts(ctx()); });
        QVERIFY(testing::await(ab().deletePeers({"111111111"})));
        QVERIFY(!ab().idContainByCurrent("111111111"));
        QVERIFY(readded.wait(5000));
        QCOMPARE(readded.first().first().toString(), QStringLiteral("111111111"));
        // The tip in light-blue text; a tag renamed onto one that exists fails in red.
        const QString tip = translate(ctx(), QStringLiteral("synced_peer_readded_tip"));
        QCOMPARE(toasts.shown.filter(tip), QStringList{"#03a9f4 " + tip});
        QStringList tags{"one", "two"};
        QVERIFY(testing::await(ab().addTags(tags)));
        QVERIFY(!testing::await(ab().renameTag("one", "two")));
        QCOMPARE(toasts.shown.last(), QStringLiteral("red Tag two already exists"));
        // Back to true after the deletion. Left at false, the next synchronisation would look at
        // new sessions alone, and 111111111 is not a new one.
        QVERIFY(ab().syncAllFromRecent);
        // The next synchronisation adds it back from the recent sessions.
        testing::await(ab().syncFromRecent());
        QVERIFY(ab().idContainByCurrent("111111111"));
    }

    void theCacheIsRestoredForTheSameToken()
    {
        pullBooksAs("demo");
        QTRY_VERIFY(!testing::await(ctx().bind().mainLoadAb()).isEmpty());
        const QString cache = testing::await(ctx().bind().mainLoadAb());
        QVERIFY(cache.contains("ab-demo-personal"));
        // Another window of the same token restores before any request.
        restart(seed("demo.json"));
        // The token is stored before loadCache(), which compares it with the one in the cache. The
        // saved text is put into the new window's core by hand, as if an earlier window had
        // written it.
        setOption("access_token", kDemoToken);
        testing::await(ctx().bind().mainSaveAb(cache));
        testing::await(ab().loadCache());
        QCOMPARE(m_server->requestLog().size(), 0);
        QCOMPARE(ab().addressBookNames(), QStringList{"My address book"});
        QCOMPARE(ab().book("My address book")->peers.size(), 3);
        QCOMPARE(ab().book("My address book")->peers.first().alias, QStringLiteral("办公室"));
        QCOMPARE(ab().book("My address book")->tagColors.value("Linux"), qint64(4294940672));
        // Lists from the cache do not count as read: initialized stays false, so the book is still
        // due to be read from the server.
        QVERIFY(!ab().book("My address book")->initialized);
        // Another token restores nothing and keeps the core's cache.
        restart(seed("demo.json"));
        setOption("access_token", "someone-else");
        testing::await(ctx().bind().mainSaveAb(cache));
        testing::await(ab().loadCache());
        QVERIFY(ab().addressBookNames().isEmpty());
        // The cache of the other token is left as it was, so the account it belongs to can still
        // use it.
        QCOMPARE(testing::await(ctx().bind().mainLoadAb()), cache);
    }

    void syncAsksAllRecentPeersFirstThenNewOnes()
    {
        // The recent session differs from the book's entry for 123456789 in its host name, which
        // gives the first synchronisation one change to send.
        restart(seed("demo.json"),
                QJsonArray{QJsonObject{{"id", "123456789"}, {"hostname", "renamed-host"}}});
        pullBooksAs("demo");
        // Off: the timer asks nothing.
        m_server->clearLog();
        ab().onSyncTimerTick();
        QVERIFY(ab().syncAllFromRecent);
        testing::await(ab().setShouldAsync(true));
        QCOMPARE(option("sync-ab-with-recent-sessions"), QStringLiteral("Y"));
        ab().onSyncTimerTick();
        // All recent sessions first: the changed host name reaches the book by a PUT.
        QTRY_COMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").size(), 1);
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").first().body,
                 QByteArray(R"({"hostname":"renamed-host","id":"123456789"})"));
        // The lock falls when the whole synchronisation is done, which is later than the moment
        // its request is seen. Going on earlier, the next syncFromRecent() could meet the lock,
        // and the unchanged count would then prove nothing.
        QTRY_VERIFY(!ab().syncFromRecentLock);
        QVERIFY(!ab().syncAllFromRecent);
        // Then only new ones: none are new, nothing is sent.
        testing::await(ab().syncFromRecent());
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").size(), 1);
        // A peer that the recent one does not change triggers no request.
        Peer same;
        // Has the host name that the book took over from the update, so there is nothing left to
        // change and the count stays at 1.
        same.id = "123456789";
        same.hostname = "renamed-host";
        testing::await(ab().current().syncFromRecent({same}));
        QCOMPARE(requestsOf("/api/ab/peer/update/ab-demo-personal").size(), 1);
        // Five ticks later nothing acts; the sixth does.
        for (int i = 0; i < 5; ++i)
            ab().onSyncTimerTick();
        QCOMPARE(ab().timerCounter % 6, 0);
    }
};

// QTEST_MAIN runs the private slots and pairs each _data slot with the test it is named after. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestAccounts)
#include "test_accounts.moc"
