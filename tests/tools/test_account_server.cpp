// The account-server fixture, spoken to over HTTP as the client does: run in-process on a
// free port of 127.0.0.1, and once as the program.
#include "account_server.h"
#include "utils/gzip.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace accountserver;

namespace {

// The demo seed accepts this token without a login. Tests that swap in another seed use a token of
// that seed instead.
const QByteArray kDemoToken = "kalvenor-demo-token-0001";

// What a test reads from a reply, copied out so that it stays valid after finish() has scheduled
// the QNetworkReply for deletion.
struct Answer {
    // Stays 0 when no HTTP status arrived, as on a timeout or a refused connection, so a
    // comparison with an expected status fails instead of passing by chance.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QHash<QByteArray, QByteArray> headers; // names in lower case

    // An array stays an array; anything else becomes an object. An empty body, malformed JSON or a
    // bare null therefore gives an empty object, and a test that must tell these apart compares
    // the raw body.
    QJsonValue json() const
    {
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    // For an array answer this is an empty object, whose value() lookups give undefined and then
    // empty strings or zeros.
    QJsonObject object() const { return json().toObject(); }
};

// Reads a seed by file name from the directory the build passes in. A seed that can't be read ends
// the whole run with its message: QVERIFY can't be used here, as it returns without a value.
ServerState seedState(const QString &file)
{
    QString error;
    // The macro must expand to a string literal, because the slash is joined to it at compile time
    // and QStringLiteral takes a literal.
    std::optional<ServerState> state =
        AccountServer::readSeed(QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/") + file, &error);
    if (!state)
        qFatal("%s", qPrintable(error));
    return std::move(*state);
}

// A peer whose ID tells its index: peer(0) has 100000000 and peer(100) has 100000100. IDs keep
// nine digits for n from 0 to 899999999, so they also sort as text in index order.
QJsonObject peer(int n)
{
    return {{QStringLiteral("id"), QString::number(100000000 + n)},
            {QStringLiteral("alias"), QStringLiteral("机器 %1").arg(n)}};
}

} // namespace

// QtTest calls init() before and cleanup() after each test function and each data row, so every
// one of them works on a freshly seeded server and may change it freely. Requests go through
// send() when the answer is wanted at once, or through begin() and finish() when headers differ or
// several requests must be in flight together.
class TestAccountServer : public QObject {
    Q_OBJECT

private:
    // Replaced whenever a test calls startWith(). begin() asks it for its URL on each request, so
    // no test may keep a URL across such a swap.
    std::unique_ptr<AccountServer> m_server;
    // Shared by all tests and outlives the servers. Replies are its children, so those not deleted
    // earlier go with it.
    QNetworkAccessManager m_network;

    // Takes over the state and puts a new server in place of the current one. The assignment
    // destroys the old server before start() is called on the new one; a return value of 0 counts
    // as a failed start.
    void startWith(ServerState state)
    {
        m_server = std::make_unique<AccountServer>(std::move(state));
        QVERIFY(m_server->start() != 0);
    }

    // Sends a request without waiting; the caller must hand the reply to finish() or abort and
    // delete it. The path is appended to the server's URL as text, so it must start with a slash
    // and carry its own percent-encoding. A custom request is used for all methods because it lets
    // DELETE carry a body, which deleteResource() can't.
    QNetworkReply *begin(const QByteArray &method, const QString &pathAndQuery,
                         const QByteArray &body = {},
                         const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(QUrl(m_server->url().toString() + pathAndQuery));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Setting Accept-Encoding here has a side effect: Qt then leaves a compressed answer as it
        // came instead of inflating it. The gzip test depends on that.
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return m_network.sendCustomRequest(request, method, body);
    }

    // Waits for the reply, copies it into an Answer and schedules its deletion, so the pointer
    // must not be used afterwards. After 10 s without an answer it only warns; the Answer then has
    // status 0 and the caller's own comparison reports the failure.
    static Answer finish(QNetworkReply *reply)
    {
        // A reply may have finished while another one was awaited. Its signal won't come again, so
        // a spy set up now would wait the full 10 s for nothing.
        if (!reply->isFinished()) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            if (!finished.wait(10000))
                qWarning("no answer within 10 s");
        }
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.error = reply->error();
        // The hash compares keys with regard to case, while HTTP header names have none. Lowering
        // them lets a test look up "content-type" however the server spelled it.
        for (const auto &[name, value] : reply->rawHeaderPairs())
            answer.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return answer;
    }

    // Sends and waits in one step. With an empty token no Authorization header is sent at all,
    // which is how the tests make an anonymous request.
    Answer send(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body = {},
                const QByteArray &token = {})
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token});
        return finish(begin(method, pathAndQuery, body, headers));
    }

    // Posts a login and returns the token, or an empty array when the answer holds none. A refusal
    // and a challenge for a code both come out empty, so callers test for emptiness where they
    // expect no token.
    QByteArray login(const QJsonObject &request)
    {
        const Answer answer = send("POST", QStringLiteral("/api/login"),
                                   QJsonDocument(request).toJson(QJsonDocument::Compact));
        return answer.object().value(QStringLiteral("access_token")).toString().toUtf8();
    }

private slots:
    // Tests that need another seed call startWith() again, which discards this server.
    void init() { startWith(seedState(QStringLiteral("demo.json"))); }
    // QtTest runs this after a failed test too, so a server with leftover faults or held requests
    // doesn't reach the next test.
    void cleanup() { m_server.reset(); }

    void listensOnLoopbackOnly()
    {
        const QList<QTcpServer *> servers = m_server->servers();
        QCOMPARE(servers.size(), 1);
        QCOMPARE(servers.first()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(m_server->url().host(), QStringLiteral("127.0.0.1"));
    }

    // One row per route that needs a token. Since each row gets its own server, the logout row can
    // send the demo token without ending it for the rows after it.
    void authorisedRoutesRefuseAnUnknownToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("current user") << QByteArray("POST") << "/api/currentUser";
        QTest::newRow("logout") << QByteArray("POST") << "/api/logout";
        QTest::newRow("personal") << QByteArray("POST") << "/api/ab/personal";
        QTest::newRow("settings") << QByteArray("POST") << "/api/ab/settings";
        QTest::newRow("profiles") << QByteArray("POST") << "/api/ab/shared/profiles?current=1";
        QTest::newRow("legacy get") << QByteArray("GET") << "/api/ab";
        QTest::newRow("legacy post") << QByteArray("POST") << "/api/ab";
        QTest::newRow("peers") << QByteArray("POST") << "/api/ab/peers?ab=ab-demo-personal";
        QTest::newRow("tags") << QByteArray("POST") << "/api/ab/tags/ab-demo-personal";
        QTest::newRow("peer add") << QByteArray("POST") << "/api/ab/peer/add/ab-demo-personal";
        QTest::newRow("peer delete") << QByteArray("DELETE") << "/api/ab/peer/ab-demo-personal";
        QTest::newRow("tag rename") << QByteArray("PUT") << "/api/ab/tag/rename/ab-demo-personal";
        QTest::newRow("groups") << QByteArray("GET") << "/api/device-group/accessible";
        QTest::newRow("users") << QByteArray("GET") << "/api/users";
        QTest::newRow("devices") << QByteArray("GET") << "/api/peers";
    }
    // Sends the same request with an unknown token, with none and with the seeded one, so the
    // token is the only difference. The body "[]" need not suit the route: a 400 or 404 with the
    // seeded token still shows that the token check was passed.
    void authorisedRoutesRefuseAnUnknownToken()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const Answer unknown = send(method, path, "[]", "not-a-token");
        QCOMPARE(unknown.status, 401);
        QCOMPARE(unknown.object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("Invalid token"));
        QCOMPARE(send(method, path, "[]").status, 401);
        // The seeded token passes the same route.
        QVERIFY(send(method, path, "[]", kDemoToken).status != 401);
    }

    // Follows one token through its life. It must work before the logout, or the 401 afterwards
    // would prove nothing about the logout.
    void loginIssuesATokenThatLogoutEnds()
    {
        const QByteArray token = login({{"username", "demo"},
                                        {"password", "demo-pass"},
                                        {"type", "account"},
                                        {"id", "1"},
                                        {"uuid", "u"}});
        QVERIFY(!token.isEmpty());
        const Answer user = send("POST", QStringLiteral("/api/currentUser"), "{}", token);
        QCOMPARE(user.status, 200);
        QCOMPARE(user.object().value(QStringLiteral("name")).toString(), QStringLiteral("demo"));
        QCOMPARE(user.object().value(QStringLiteral("is_admin")).toBool(), true);
        QCOMPARE(send("POST", QStringLiteral("/api/logout"), "{}", token).status, 200);
        QCOMPARE(send("POST", QStringLiteral("/api/currentUser"), "{}", token).status, 401);

        // The wording of the refusal is left open; the answer just has to carry some error text.
        const Answer wrong = send("POST", QStringLiteral("/api/login"),
                                  R"({"username":"demo","password":"nope","type":"account"})");
        QCOMPARE(wrong.status, 401);
        QVERIFY(!wrong.object().value(QStringLiteral("error")).toString().isEmpty());
        const Answer disabled =
            send("POST", QStringLiteral("/api/login"),
                 R"({"username":"former","password":"former-pass","type":"account"})");
        QCOMPARE(disabled.status, 401);
    }

    // Both rows go through the same steps. They differ in the tfa_type the server announces and in
    // the field that must carry the code, verificationCode or tfaCode.
    void challengedLoginNeedsTheCode_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("tfaType");
        QTest::addColumn<QString>("codeKey");
        QTest::addColumn<QString>("code");
        QTest::newRow("e-mail") << "张伟"
                                << "zhang-pass"
                                << "email_check"
                                << "verificationCode"
                                << "A1B2C3";
        QTest::newRow("two-factor") << "佐藤"
                                    << "sato-pass"
                                    << "tfa_check"
                                    << "tfaCode"
                                    << "123456";
    }
    // A login in two steps: the password brings a secret instead of a token, and the secret
    // together with the right code brings the token. The steps share the secret, so their order
    // matters.
    void challengedLoginNeedsTheCode()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, tfaType);
        QFETCH(QString, codeKey);
        QFETCH(QString, code);
        const Answer challenge =
            send("POST", QStringLiteral("/api/login"),
                 QJsonDocument(
                     QJsonObject{{"username", user}, {"password", password}, {"type", "account"}})
                     .toJson());
        QCOMPARE(challenge.status, 200);
        const QJsonObject c = challenge.object();
        // The type is "email_check" in both rows; tfa_type tells them apart. For the two-factor
        // row the answer has type "email_check" and tfa_type "tfa_check".
        QCOMPARE(c.value(QStringLiteral("type")).toString(), QStringLiteral("email_check"));
        QCOMPARE(c.value(QStringLiteral("tfa_type")).toString(), tfaType);
        QVERIFY(!c.contains(QStringLiteral("access_token")));
        QCOMPARE(
            c.value(QStringLiteral("user")).toObject().value(QStringLiteral("name")).toString(),
            user);
        const QString secret = c.value(QStringLiteral("secret")).toString();
        QVERIFY(!secret.isEmpty());

        // No password is sent again: the secret stands for the first step. The code starts out
        // wrong on purpose.
        QJsonObject verify{{"username", user},
                           {"type", "email_code"},
                           {"secret", secret},
                           {codeKey, QStringLiteral("000000")}};
        // A wrong code must not use up the secret, since the next attempt succeeds with the same
        // one.
        QVERIFY(login(verify).isEmpty());
        // insert() replaces the value under the existing key, so the code is the one thing that
        // changes between the two attempts.
        verify.insert(codeKey, code);
        const QByteArray token = login(verify);
        QVERIFY(!token.isEmpty());
        QCOMPARE(send("POST", QStringLiteral("/api/currentUser"), "{}", token)
                     .object()
                     .value(QStringLiteral("name"))
                     .toString(),
                 user);
        // A secret answers one verification only.
        QVERIFY(login(verify).isEmpty());
    }

    // Reads the seeded lists as a client does after start. The login options are asked for without
    // a token, the books with one.
    void loginOptionsAndBookList()
    {
        const Answer options = send("GET", QStringLiteral("/api/login-options"));
        QCOMPARE(options.json().toArray().size(), 3);
        QCOMPARE(options.json().toArray().at(1).toString(), QStringLiteral("oidc/github"));
        // The usual content type, with its charset; the noCharset fault in faultsChangeAnswers()
        // takes the charset away.
        QCOMPARE(options.headers.value("content-type"), "application/json; charset=utf-8");

        QCOMPARE(send("POST", QStringLiteral("/api/ab/personal"), {}, kDemoToken)
                     .object()
                     .value(QStringLiteral("guid"))
                     .toString(),
                 QStringLiteral("ab-demo-personal"));
        // The expected value is 0, which a plain toInt() would also give for a missing field. The
        // default of -1 makes a missing field fail.
        QCOMPARE(send("POST", QStringLiteral("/api/ab/settings"), {}, kDemoToken)
                     .object()
                     .value(QStringLiteral("max_peer_one_ab"))
                     .toInt(-1),
                 0);
        const QJsonObject profiles =
            send("POST", QStringLiteral("/api/ab/shared/profiles?current=1&pageSize=100"), {},
                 kDemoToken)
                .object();
        // The count is checked before the entries are read by position. Their order is part of the
        // check, with the team book first.
        QCOMPARE(profiles.value(QStringLiteral("total")).toInt(), 2);
        const QJsonObject team = profiles.value(QStringLiteral("data")).toArray().at(0).toObject();
        QCOMPARE(team.value(QStringLiteral("name")).toString(), QStringLiteral("团队 Team"));
        QCOMPARE(team.value(QStringLiteral("owner")).toString(), QStringLiteral("张伟"));
        QCOMPARE(team.value(QStringLiteral("rule")).toInt(), 2);
        const QJsonObject support =
            profiles.value(QStringLiteral("data")).toArray().at(1).toObject();
        QCOMPARE(support.value(QStringLiteral("rule")).toInt(), 1);
        QCOMPARE(support.value(QStringLiteral("info")).toObject().value(QStringLiteral("password")),
                 QJsonValue(QStringLiteral("shared-default-pass")));
    }

    // Pages through 250 items on two routes with one loop. The same array serves as the address
    // book's peers and as the device list, so sizes and IDs must agree on both.
    void pagesOf250Items()
    {
        QJsonArray peers;
        for (int i = 0; i < 250; ++i)
            peers.append(peer(i));
        // The smallest seed that serves both routes. The token must map to a user listed here, as
        // fromSeed() refuses a token of nobody.
        const QJsonObject seed{
            {"users", QJsonArray{QJsonObject{{"name", "u"}, {"password", "p"}}}},
            {"tokens", QJsonObject{{"t", "u"}}},
            {"addressBooks",
             QJsonArray{
                 QJsonObject{{"guid", "g"}, {"personal", true}, {"owner", "u"}, {"peers", peers}}}},
            {"devices", peers},
        };
        std::optional<ServerState> state = ServerState::fromSeed(seed);
        QVERIFY(state);
        startWith(std::move(*state));
        // Each path ends in an ampersand so that the paging parameters can be appended directly.
        for (const QString &path : {QStringLiteral("/api/ab/peers?ab=g&"),
                                    QStringLiteral("/api/peers?accessible=&status=1&")}) {
            // The two routes take different methods: the book's peers are posted for, the device
            // list is fetched with GET.
            const QByteArray method = path.startsWith(u"/api/ab") ? "POST" : "GET";
            QList<int> sizes;
            QStringList firstIds;
            // Pages count from 1, so a page starts at index (current - 1) * 100. Page 3 starts at
            // index 200, ID 100000200, and holds the remaining 50 items.
            for (int current = 1; current <= 3; ++current) {
                const QJsonObject page =
                    send(method, path + QStringLiteral("current=%1&pageSize=100").arg(current), {},
                         "t")
                        .object();
                // The total counts the whole list on every page, not the items of that page.
                QCOMPARE(page.value(QStringLiteral("total")).toInt(), 250);
                const QJsonArray data = page.value(QStringLiteral("data")).toArray();
                sizes.append(int(data.size()));
                firstIds.append(data.at(0).toObject().value(QStringLiteral("id")).toString());
            }
            QCOMPARE(sizes, (QList<int>{100, 100, 50}));
            QCOMPARE(firstIds, (QStringList{"100000000", "100000100", "100000200"}));
            // A page beyond the last one is no error: it comes back with an empty list.
            QCOMPARE(send(method, path + QStringLiteral("current=4&pageSize=100"), {}, "t")
                         .object()
                         .value(QStringLiteral("data"))
                         .toArray()
                         .size(),
                     0);
        }
    }

    // Runs the editing requests one after another on the same book. Later expectations build on
    // earlier steps, so adding, removing or moving a step changes the counts and positions checked
    // below it.
    void changeRequestsEditTheBook()
    {
        const QString guid = QStringLiteral("ab-team");
        // Asks the server anew on each call, so the checks see the stored book and not an earlier
        // copy.
        auto peersOf = [&] {
            return send("POST", QStringLiteral("/api/ab/peers?current=1&pageSize=100&ab=") + guid,
                        {}, kDemoToken)
                .object()
                .value(QStringLiteral("data"))
                .toArray();
        };
        // Puts the action before the book's guid: "peer/add" becomes /api/ab/peer/add/ab-team.
        auto change = [&](const QByteArray &method, const QString &action, const QByteArray &body) {
            return send(method, QStringLiteral("/api/ab/%1/%2").arg(action, guid), body,
                        kDemoToken);
        };
        // A successful change answers 200 with an empty body; a refused one carries its reason as
        // JSON.
        Answer added = change("POST", QStringLiteral("peer/add"),
                              R"({"id":"999","alias":"新","tags":["服务器"]})");
        QCOMPARE(added.status, 200);
        QVERIFY(added.body.isEmpty());
        // The ID is already in the book, so a second add is refused instead of replacing the first
        // peer.
        QCOMPARE(change("POST", QStringLiteral("peer/add"), R"({"id":"999"})").status, 400);
        // The update names just the note. The alias read back below shows that fields left out
        // keep their values.
        QCOMPARE(
            change("PUT", QStringLiteral("peer/update"), R"({"id":"999","note":"笔记"})").status,
            200);
        QCOMPARE(peersOf().size(), 3);
        // Index 2 is the new peer: the seed has two in this book and an added one goes to the end.
        QCOMPARE(peersOf().at(2).toObject().value(QStringLiteral("note")).toString(),
                 QStringLiteral("笔记"));
        QCOMPARE(peersOf().at(2).toObject().value(QStringLiteral("alias")).toString(),
                 QStringLiteral("新"));

        // This colour is above 2147483647 and doesn't fit a signed 32-bit integer. The later
        // update replaces it with 1.
        QCOMPARE(
            change("POST", QStringLiteral("tag/add"), R"({"name":"db","color":4278190335})").status,
            200);
        // Renaming a tag also renames it on the peers that carry it, which the first peer's tags
        // show below.
        QCOMPARE(
            change("PUT", QStringLiteral("tag/rename"), R"({"old":"服务器","new":"srv"})").status,
            200);
        QCOMPARE(change("PUT", QStringLiteral("tag/update"), R"({"name":"db","color":1})").status,
                 200);
        QCOMPARE(peersOf().at(0).toObject().value(QStringLiteral("tags")).toArray(),
                 QJsonArray{QStringLiteral("srv")});
        const QJsonArray tags =
            send("POST", QStringLiteral("/api/ab/tags/") + guid, {}, kDemoToken).json().toArray();
        // The renamed tag keeps its place and isn't added a second time, so the new "db" tag is at
        // index 1.
        QCOMPARE(tags.size(), 2);
        QCOMPARE(tags.at(1).toObject().value(QStringLiteral("color")).toInteger(), 1);

        // DELETE carries its list in the body.
        QCOMPARE(change("DELETE", QStringLiteral("tag"), R"(["srv"])").status, 200);
        // Deleting a tag takes it off the peers as well and leaves them with an empty list.
        QCOMPARE(peersOf().at(0).toObject().value(QStringLiteral("tags")).toArray(), QJsonArray());
        // One request removes the added peer and a seeded one: 3 - 2 leaves 1.
        QCOMPARE(change("DELETE", QStringLiteral("peer"), R"(["999","423456789"])").status, 200);
        QCOMPARE(peersOf().size(), 1);

        // Read-only sharing refuses changes; another user's personal book is not reachable.
        const Answer refused = send("POST", QStringLiteral("/api/ab/peer/add/ab-support"),
                                    R"({"id":"1"})", kDemoToken);
        QCOMPARE(refused.status, 403);
        QVERIFY(!refused.object().value(QStringLiteral("error")).toString().isEmpty());
        // A second user is needed to see the difference between a book that exists but is closed
        // to the caller, 403, and one that doesn't exist, 404.
        const QByteArray ops =
            login({{"username", "ops"}, {"password", "ops-pass"}, {"type", "account"}});
        QCOMPARE(send("POST", QStringLiteral("/api/ab/peers?ab=ab-demo-personal"), {}, ops).status,
                 403);
        QCOMPARE(send("POST", QStringLiteral("/api/ab/peers?ab=nope"), {}, ops).status, 404);
    }

    // The same non-admin user is refused the user list but may read the device list, so under this
    // seed the admin rule is set per route. In the legacy seed the device list is refused too.
    void adminRequiredWhereSeeded()
    {
        const QByteArray ops =
            login({{"username", "ops"}, {"password", "ops-pass"}, {"type", "account"}});
        const Answer refused =
            send("GET", QStringLiteral("/api/users?current=1&pageSize=100"), {}, ops);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.object().value(QStringLiteral("error")).toString(),
                 QStringLiteral("Admin required!"));
        QCOMPARE(send("GET", QStringLiteral("/api/peers?current=1&pageSize=100"), {}, ops).status,
                 200);
        const QJsonObject users = send("GET",
                                       QStringLiteral("/api/users?current=1&pageSize=100"
                                                      "&accessible=&status=1"),
                                       {}, kDemoToken)
                                      .object();
        // The disabled user is not listed with status 1.
        QCOMPARE(users.value(QStringLiteral("total")).toInt(), 4);
        const QJsonObject groups =
            send("GET", QStringLiteral("/api/device-group/accessible?current=1&pageSize=100"), {},
                 kDemoToken)
                .object();
        QCOMPARE(groups.value(QStringLiteral("data")).toArray().at(0).toObject().value("name"),
                 QJsonValue(QStringLiteral("北京办公室")));
    }

    // Covers the older way of keeping a book, where the whole document is pushed to and pulled
    // from /api/ab. The newer book routes answer 404 under this seed although the token is valid.
    void legacyDocumentIsGzippedBothWays()
    {
        startWith(seedState(QStringLiteral("legacy.json")));
        const QByteArray token = "kalvenor-legacy-token-0001";
        QCOMPARE(send("POST", QStringLiteral("/api/ab/personal"), {}, token).status, 404);
        QCOMPARE(send("POST", QStringLiteral("/api/ab/settings"), {}, token).status, 404);
        QCOMPARE(send("GET", QStringLiteral("/api/peers"), {}, token).object().value("error"),
                 QJsonValue(QStringLiteral("Admin required!")));

        QJsonArray peers;
        for (int i = 0; i < 30; ++i)
            peers.append(peer(i));
        // The document travels as a string inside the outer JSON, so a reader has to parse twice.
        // Because it is carried as text, the pulled copy can be compared byte for byte with this
        // one.
        const QByteArray document =
            QJsonDocument(
                QJsonObject{{"tags", QJsonArray{"甲"}}, {"peers", peers}, {"tag_colors", "{}"}})
                .toJson(QJsonDocument::Compact);
        const QByteArray body = QJsonDocument(QJsonObject{{"data", QString::fromUtf8(document)}})
                                    .toJson(QJsonDocument::Compact);
        // begin() and finish() are used here because send() has no way to add an encoding header.
        const Answer pushed =
            finish(begin("POST", QStringLiteral("/api/ab"), kv::gzipCompress(body),
                         {{"Authorization", "Bearer " + token}, {"Content-Encoding", "gzip"}}));
        QCOMPARE(pushed.status, 200);
        // The log keeps the inflated body.
        QCOMPARE(m_server->requestLog().last().body, body);

        // With Accept-Encoding set by hand Qt hands over the compressed bytes untouched, so the
        // test can check the header and inflate the body itself.
        const Answer pulled =
            finish(begin("GET", QStringLiteral("/api/ab"), {},
                         {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "gzip"}}));
        QCOMPARE(pulled.status, 200);
        QCOMPARE(pulled.headers.value("content-encoding"), "gzip");
        const std::optional<QByteArray> inflated = kv::gzipInflate(pulled.body, 1 << 24);
        QVERIFY(inflated);
        const QJsonObject reply = QJsonDocument::fromJson(*inflated).object();
        QCOMPARE(reply.value(QStringLiteral("data")).toString().toUtf8(), document);
        QCOMPARE(reply.value(QStringLiteral("licensed_devices")).toInt(), 3);

        // Plain when gzip is not accepted; a user without a document gets "null"; a broken
        // compressed body is refused.
        const Answer plain =
            finish(begin("GET", QStringLiteral("/api/ab"), {},
                         {{"Authorization", "Bearer " + token}, {"Accept-Encoding", "identity"}}));
        QVERIFY(!plain.headers.contains("content-encoding"));
        QCOMPARE(QJsonDocument::fromJson(plain.body).object().value("licensed_devices").toInt(), 3);
        const QByteArray newcomer =
            login({{"username", "newcomer"}, {"password", "newcomer-pass"}, {"type", "account"}});
        // Compared as raw bytes, since object() would turn a null into an empty object.
        QCOMPARE(send("GET", QStringLiteral("/api/ab"), {}, newcomer).body, "null");
        // The header promises gzip but the body isn't, which must give a 400 and not be stored as
        // it is.
        QCOMPARE(finish(begin("POST", QStringLiteral("/api/ab"), "not gzip",
                              {{"Authorization", "Bearer " + token}, {"Content-Encoding", "gzip"}}))
                     .status,
                 400);
    }

    // Shows three kinds of fault: one that replaces the endpoint's answer, one that alters a field
    // of a real answer and one that alters a header.
    void faultsChangeAnswers()
    {
        // Status and body instead of the endpoint: nothing changes on the server.
        m_server->setFault(*Fault::fromJson(
            {{"path", "/api/ab/peer/*"}, {"method", "delete"}, {"status", 500}, {"body", ""}}));
        // The fault names its method in lower case and its path with a trailing star, and still
        // matches this DELETE on ab-team.
        const Answer failed =
            send("DELETE", QStringLiteral("/api/ab/peer/ab-team"), R"(["423456789"])", kDemoToken);
        QCOMPARE(failed.status, 500);
        QVERIFY(failed.body.isEmpty());
        QCOMPARE(send("POST", QStringLiteral("/api/ab/peers?ab=ab-team"), {}, kDemoToken)
                     .object()
                     .value("total")
                     .toInt(),
                 2);

        // Faults on different paths hold side by side. This one changes just the reported total:
        // the answer claims 1000 while its list still has 2 entries.
        m_server->setFault(*Fault::fromJson({{"path", "/api/ab/peers"}, {"total", 1000}}));
        m_server->setFault(*Fault::fromJson({{"path", "/api/login-options"}, {"noCharset", true}}));
        const QJsonObject lying =
            send("POST", QStringLiteral("/api/ab/peers?ab=ab-team"), {}, kDemoToken).object();
        QCOMPARE(lying.value(QStringLiteral("total")).toInt(), 1000);
        QCOMPARE(lying.value(QStringLiteral("data")).toArray().size(), 2);
        QCOMPARE(send("GET", QStringLiteral("/api/login-options")).headers.value("content-type"),
                 "application/json");

        // Faults last until they are cleared; the same request then reports its true total again.
        m_server->clearFaults();
        QCOMPARE(send("POST", QStringLiteral("/api/ab/peers?ab=ab-team"), {}, kDemoToken)
                     .object()
                     .value("total")
                     .toInt(),
                 2);
    }

    // Keeps three requests in flight. It relies on Qt opening several connections to one host, so
    // that the third request doesn't queue behind the two held ones.
    void aDelayAnswersLateAHangNever()
    {
        m_server->setFault(*Fault::fromJson({{"path", "/api/login-options"}, {"delayMs", 1000}}));
        m_server->setFault(*Fault::fromJson({{"path", "/api/ab/settings"}, {"hang", true}}));
        // Started before the first request is sent, so the measured time can't fall short of the
        // server's delay of 1000 ms.
        QElapsedTimer clock;
        clock.start();
        // begin() rather than send(), which would block here until the delay was over.
        QNetworkReply *late = begin("GET", QStringLiteral("/api/login-options"));
        QNetworkReply *hung = begin("POST", QStringLiteral("/api/ab/settings"), {},
                                    {{"Authorization", "Bearer " + kDemoToken}});
        // A request after them is answered first.
        const Answer prompt = send("POST", QStringLiteral("/api/currentUser"), "{}", kDemoToken);
        QCOMPARE(prompt.status, 200);
        // Must be checked before finish(late), as waiting there lets the delayed answer arrive.
        QVERIFY(!late->isFinished());
        const Answer delayed = finish(late);
        QCOMPARE(delayed.status, 200);
        QVERIFY(clock.elapsed() >= 1000);
        QCOMPARE(delayed.json().toArray().size(), 3);
        // By now more than a second has passed, enough for the delayed answer but not a reason for
        // the hanging one to end.
        QVERIFY(!hung->isFinished());
        // Both reached the server and were logged.
        QCOMPARE(m_server->requestLog().size(), 3);
        // This reply never goes through finish(), so the test has to end and delete it itself.
        hung->abort();
        hung->deleteLater();
    }

    // Drives faults, log and reset through requests, as a test outside this process must. The
    // steps share one log, so extra requests change the counts checked below.
    void fixtureControlOverHttp()
    {
        QCOMPARE(send("POST", QStringLiteral("/_fixture/fault"),
                      R"({"path":"/api/currentUser","status":418,"body":{"error":"teapot"}})")
                     .status,
                 200);
        // A fault without a path is refused, since nothing says what it applies to.
        QCOMPARE(send("POST", QStringLiteral("/_fixture/fault"), R"({"status":1})").status, 400);
        // The query is sent percent-encoded, while the log shows it decoded: x=%E4%B8%AD is logged
        // as x=中.
        const Answer faulty = send("POST", QStringLiteral("/api/currentUser?x=%E4%B8%AD"),
                                   R"({"id":"1"})", kDemoToken);
        QCOMPARE(faulty.status, 418);
        QCOMPARE(faulty.object().value("error").toString(), QStringLiteral("teapot"));

        const QJsonArray log = send("GET", QStringLiteral("/_fixture/log")).json().toArray();
        QCOMPARE(log.size(), 1); // control requests are not logged
        const QJsonObject entry = log.at(0).toObject();
        QCOMPARE(entry.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(entry.value("path").toString(), QStringLiteral("/api/currentUser"));
        QCOMPARE(entry.value("query").toString(), QStringLiteral("x=中"));
        // The log keeps the Authorization header in full, unlike the line the program prints.
        QCOMPARE(entry.value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer ") + kDemoToken);
        QCOMPARE(entry.value("body").toString(), QStringLiteral(R"({"id":"1"})"));

        // A DELETE without a body removes the fault, and the next request reaches the real
        // endpoint.
        QCOMPARE(send("DELETE", QStringLiteral("/_fixture/fault"), {}).status, 200);
        QCOMPARE(send("POST", QStringLiteral("/api/currentUser"), "{}", kDemoToken).status, 200);

        // Reset brings back the seed: a deleted peer returns, an issued token is gone.
        const QByteArray token =
            login({{"username", "demo"}, {"password", "demo-pass"}, {"type", "account"}});
        // Removes a seeded peer, which makes the total of 2 after the reset meaningful.
        send("DELETE", QStringLiteral("/api/ab/peer/ab-team"), R"(["423456789"])", kDemoToken);
        QCOMPARE(send("POST", QStringLiteral("/_fixture/reset")).status, 200);
        QCOMPARE(send("POST", QStringLiteral("/api/ab/peers?ab=ab-team"), {}, kDemoToken)
                     .object()
                     .value("total")
                     .toInt(),
                 2);
        QCOMPARE(send("POST", QStringLiteral("/api/currentUser"), "{}", token).status, 401);
        // Reset empties the log too. The two entries are the peers and current-user requests sent
        // since; the control requests don't count.
        QCOMPARE(send("GET", QStringLiteral("/_fixture/log")).json().toArray().size(), 2);
    }

    // Runs the real executable and reads its output: first a line with the URL, then one line per
    // request. That line may name the request but must not hold the password or the token.
    void theProgramPrintsItsUrlAndHidesSecrets()
    {
        QProcess program;
        // Port 0 lets the system choose a free port, so the test has to learn the actual one from
        // the program's first line.
        program.start(QStringLiteral(KV_ACCOUNT_SERVER_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"),
                       QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/legacy.json")});
        QVERIFY(program.waitForStarted());
        // Output arrives through the event loop, which this macro keeps running while it polls for
        // a complete line.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        const QUrl url(QString::fromUtf8(program.readLine()).trimmed());
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(url.port() > 0);

        QNetworkRequest request(QUrl(url.toString() + QStringLiteral("/api/login")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // A login needs no token; it is sent so that the printed line can be checked for it.
        request.setRawHeader("Authorization", "Bearer very-secret-token");
        // Posted directly because begin() would address the in-process server of init(), not the
        // program.
        const Answer answer = finish(m_network.post(
            request, R"({"username":"legacy","password":"legacy-pass","type":"account"})"));
        QCOMPARE(answer.status, 200);
        // The answer and the output travel separately, so the line may come after the answer and
        // has to be waited for.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        const QString line = QString::fromUtf8(program.readLine());
        QVERIFY2(line.startsWith(QStringLiteral("POST /api/login -> 200")), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("legacy")));
        QVERIFY(!line.contains(QStringLiteral("legacy-pass")));
        QVERIFY(!line.contains(QStringLiteral("very-secret-token")));
        // Ends the process and waits for it, because a QProcess destroyed while still running
        // kills its program.
        program.terminate();
        QVERIFY(program.waitForFinished());
    }

    // Each row breaks a single rule and is valid JSON otherwise, so a refusal comes from the
    // seed's content and not from parsing.
    void badSeedsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::newRow("nameless user") << QByteArray(R"({"users":[{"password":"x"}]})");
        QTest::newRow("token of nobody") << QByteArray(R"({"tokens":{"t":"ghost"}})");
        QTest::newRow("odd verifier") << QByteArray(R"({"users":[{"name":"a","verifier":"sms"}]})");
        QTest::newRow("book without guid") << QByteArray(R"({"addressBooks":[{"name":"b"}]})");
    }
    // A refused seed gives an empty optional and a message in the error argument; both are
    // checked, since the message is what a user of a bad seed file gets to see.
    void badSeedsAreRefused()
    {
        QFETCH(QByteArray, seed);
        QString error;
        QVERIFY(!ServerState::fromSeed(QJsonDocument::fromJson(seed).object(), &error));
        QVERIFY(!error.isEmpty());
    }
};

// Creates a QCoreApplication, which is enough for the event loop that networking and QProcess
// need, so the test runs without a display.
QTEST_GUILESS_MAIN(TestAccountServer)
#include "test_account_server.moc"
