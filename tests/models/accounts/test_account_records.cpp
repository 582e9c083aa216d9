// The peer record's JSON forms, the peer lists' reloads and online replies, and the
// account server's payload records.
#include "models/accounts/kvos.h"
#include "models/peers/peer_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "utils/debug_log.h"
#include "utils/http_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace kv;

namespace {

// Malformed text, or text whose top level is no object, comes out as an empty QJsonObject, so a
// slip in a test's literal shows up as missing fields and not as a parse error.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

Peer peerWith(const QString &id, bool online = false)
{
    Peer peer;
    peer.id = id;
    peer.online = online;
    return peer;
}

} // namespace

// The tests feed literal JSON to the record types and event maps to Peers, then read the results
// back. Where a window context is needed, the test holds its own pointer to it and declares that
// before the Peers built on it, so that the context outlives the model.
class TestAccountRecords : public QObject {
    Q_OBJECT

private slots:
    // The rows separate the fields that fall back from those that refuse. A numeric note reads as
    // empty and a null host name is accepted, but a numeric host name or a tags value that is no
    // list throws. forceAlwaysRelay counts as set for the text "true" and not for the boolean. In
    // a failing row the columns after fails are fillers, since peerFromJson returns before it
    // compares them.
    void peerFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("forceAlwaysRelay");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("sameServer"); // -1 null, 0 false, 1 true
        QTest::newRow("empty object") << QByteArray("{}") << false << false << "" << -1;
        QTest::newRow("relay as text true")
            << QByteArray(R"({"forceAlwaysRelay":"true"})") << false << true << "" << -1;
        QTest::newRow("relay as boolean true")
            << QByteArray(R"({"forceAlwaysRelay":true})") << false << false << "" << -1;
        QTest::newRow("note as number")
            << QByteArray(R"({"note":5})") << false << false << "" << -1;
        QTest::newRow("note as text")
            << QByteArray(R"({"note":"desk"})") << false << false << "desk" << -1;
        QTest::newRow("same server false")
            << QByteArray(R"({"same_server":false})") << false << false << "" << 0;
        QTest::newRow("null host name")
            << QByteArray(R"({"hostname":null})") << false << false << "" << -1;
        QTest::newRow("host name as number")
            << QByteArray(R"({"hostname":3})") << true << false << "" << -1;
        QTest::newRow("tags as text") << QByteArray(R"({"tags":"a"})") << true << false << "" << -1;
        QTest::newRow("same server as text")
            << QByteArray(R"({"same_server":"yes"})") << true << false << "" << -1;
    }
    void peerFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, Peer::fromJson(object));
            return;
        }
        const Peer peer = Peer::fromJson(object);
        QTEST(peer.forceAlwaysRelay, "forceAlwaysRelay");
        QTEST(peer.note, "note");
        QFETCH(int, sameServer);
        // Presence is compared before the value, because reading through an empty optional is
        // undefined. For a row with -1 the check is that there is no value; for 0 it is that a
        // value exists and equals false.
        QCOMPARE(peer.same_server.has_value(), sameServer >= 0);
        if (sameServer >= 0)
            QCOMPARE(*peer.same_server, sameServer == 1);
        QVERIFY(!peer.online);
    }

    // QJsonObject sorts its keys, so the expected orders can hold only while the records are built
    // as an OrderedJsonObject. online is set to true before the full form is written to prove that
    // it is left out: its key is missing from the list, and the peer read back is offline.
    void peerFormsKeepTheirKeyOrder()
    {
        Peer peer = Peer::fromJson(parse(R"({"id":"1","hash":"h","password":"p","alias":"A",
            "tags":["x","y"],"forceAlwaysRelay":"true","loginName":"ann","same_server":true})"));
        peer.online = true;
        QCOMPARE(peer.toJson().keys(),
                 QStringList({"id", "hash", "password", "username", "hostname", "platform", "alias",
                              "tags", "forceAlwaysRelay", "rdpPort", "rdpUsername", "loginName",
                              "device_group_name", "note", "same_server"}));
        QVERIFY(peer.toJson().toJson().startsWith(R"({"id":"1","hash":"h","password":"p",)"));
        QCOMPARE(peer.toCustomJson(false).keys(),
                 QStringList({"id", "username", "hostname", "platform", "alias", "tags"}));
        QCOMPARE(peer.toCustomJson(true).keys().last(), QStringLiteral("hash"));
        QCOMPARE(peer.toGroupCacheJson().keys(),
                 QStringList({"id", "username", "hostname", "platform", "login_name",
                              "device_group_name"}));
        QCOMPARE(peer.toGroupCacheJson().toObject().value("login_name").toString(), "ann");

        // The full form reads back whole (but for online); the address-book form without
        // what it lacks.
        const Peer full = Peer::fromJson(peer.toJson().toObject());
        QVERIFY(full.forceAlwaysRelay);
        QCOMPARE(full.tags, QStringList({"x", "y"}));
        QCOMPARE(full.same_server, std::optional<bool>(true));
        QVERIFY(!full.online);
        const Peer custom = Peer::fromJson(peer.toCustomJson(false).toObject());
        QVERIFY(custom.password.isEmpty() && custom.loginName.isEmpty() && custom.hash.isEmpty());
        QVERIFY(!custom.same_server.has_value());
        QCOMPARE(custom.getId(), QStringLiteral("A"));
        QCOMPARE(peerWith("9").getId(), QStringLiteral("9"));
    }

    // Traces five notifications through one model. The first load and the online reply make two,
    // the reload the third: peer 2 keeps the flag it gained from the reply, peer 3 is new and
    // starts offline, and peer 1 disappears. The empty text and the unreadable list add the fourth
    // and fifth.
    void reloadKeepsOnlineFlagsById()
    {
        const auto window = makeWindowContext();
        WindowContext &context = *window;
        Peers peers(context, "recent peer", "load_recent_peers");
        QSignalSpy changed(&peers, &Peers::changed);
        peers.updatePeers({{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"},{"id":"2"}])"}});
        peers.updateOnlineState({{"onlines", "1,2"}, {"offlines", ""}});
        QCOMPARE(peers.event(), UpdateEvent::online);
        peers.updatePeers({{"name", "load_recent_peers"},
                           {"peers", R"([{"id":"2"},{"id":"3"}])"},
                           {"ids", "2,3"}});
        QCOMPARE(peers.event(), UpdateEvent::load);
        QCOMPARE(peers.peers().size(), 2);
        QVERIFY(peers.peers()[0].online);
        QVERIFY(!peers.peers()[1].online);
        QCOMPARE(peers.ids(), QStringList({"2", "3"}));
        QCOMPARE(changed.count(), 3);

        // An empty peers text with ids: no peers, the ids kept.
        peers.updatePeers({{"name", "load_recent_peers"}, {"peers", ""}, {"ids", "7,8"}});
        QVERIFY(peers.peers().isEmpty());
        QCOMPARE(peers.ids(), QStringList({"7", "8"}));

        // Peers that cannot be read: logged, an empty list, still notified.
        DebugLogCapture log;
        // The first item is readable and the second has a numeric host name, which Peer::fromJson
        // refuses. The expected result is an empty list, so one bad item discards the whole load
        // and not just itself.
        peers.updatePeers(
            {{"name", "load_recent_peers"}, {"peers", R"([{"id":"1"},{"hostname":1}])"}});
        QVERIFY(log.contains("peers(): "));
        QVERIFY(peers.peers().isEmpty());
        QCOMPARE(changed.count(), 5);
    }

    // The provider returns a pointer to held, so the model flips flags in the test's own list, and
    // held has to be declared before peers to outlive it. Id 2 appears twice to show that a reply
    // reaches both records of an id, with one signal for the whole reply.
    void onlineRepliesNotifyOnlyChanges()
    {
        const auto window = makeWindowContext();
        WindowContext &context = *window;
        QList<Peer> held{peerWith("1", true), peerWith("2"), peerWith("2")};
        Peers peers(context, "group peer", "load_group_peers", [&held] { return &held; });
        QSignalSpy changed(&peers, &Peers::changed);

        // Nothing changes: nobody is told.
        peers.updateOnlineState({{"onlines", "1"}, {"offlines", ""}});
        peers.updateOnlineState({{"onlines", ""}, {"offlines", "5"}});
        QCOMPARE(changed.count(), 0);

        // Both records of one id change, on the provider's own list.
        peers.updateOnlineState({{"onlines", "2"}, {"offlines", "1"}});
        QCOMPARE(changed.count(), 1);
        QVERIFY(held[1].online && held[2].online && !held[0].online);

        // Without "offlines" the reply fails: what "onlines" changed stays, nobody is told.
        peers.updateOnlineState({{"onlines", "1"}});
        QVERIFY(held[0].online);
        QCOMPARE(changed.count(), 1);

        // Empty entries name nobody; an id in both lists ends offline.
        peers.updateOnlineState({{"onlines", ",,1,,"}, {"offlines", ",2,,2,"}});
        QCOMPARE(changed.count(), 2);
        QVERIFY(held[0].online && !held[1].online && !held[2].online);
        // The ids under onlines are applied before those under offlines, as the failed reply above
        // already showed. Both records of 2 turn online, while 1 was online, is named in both
        // lists and ends offline: three flags change and changed fires once.
        peers.updateOnlineState({{"onlines", "1,2"}, {"offlines", "1"}});
        QCOMPARE(changed.count(), 3);
        QVERIFY(!held[0].online && held[1].online && held[2].online);
    }

    // Of the status values tried, -1 and 0 keep their meaning, while 2 and a missing status both
    // come out as code 1. is_admin takes the JSON boolean true; the number 1 does not make an
    // admin.
    void userPayload_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("admin");
        QTest::newRow("unverified") << QByteArray(R"({"name":"a","status":-1})") << -1 << false;
        QTest::newRow("disabled") << QByteArray(R"({"name":"a","status":0})") << 0 << false;
        QTest::newRow("status 2") << QByteArray(R"({"name":"a","status":2})") << 1 << false;
        QTest::newRow("no status") << QByteArray(R"({"name":"a"})") << 1 << false;
        QTest::newRow("admin as number")
            << QByteArray(R"({"name":"a","is_admin":1})") << 1 << false;
        QTest::newRow("admin") << QByteArray(R"({"name":"a","is_admin":true,"note":null})") << 1
                               << true;
    }
    void userPayload()
    {
        QFETCH(QByteArray, json);
        const UserPayload user = UserPayload::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(userStatusCode(user.status), "status");
        QTEST(user.isAdmin, "admin");
        // Written and read back: name and status stay, e-mail and the admin flag go.
        const UserPayload back = UserPayload::fromJson(user.toJson().toObject());
        QCOMPARE(back.name, user.name);
        QCOMPARE(back.status, user.status);
        QVERIFY(!back.isAdmin);
        QCOMPARE(user.toJson().keys(), QStringList({"name", "status"}));
    }

    // The platform is recognised by a known name inside os, whatever its case and surroundings:
    // "Ubuntu GNU/LINUX 22" gives Linux although its slash is not the spaced one of the first
    // rows. An unknown system, a missing os and an info that is no object give an empty platform,
    // without throwing.
    void devicePayload_data()
    {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QString>("platform");
        QTest::newRow("windows") << QByteArray(R"({"os":"windows / 11"})") << "Windows";
        QTest::newRow("MacOS any case") << QByteArray(R"({"os":"MacOS / 14"})") << "Mac OS";
        QTest::newRow("no separator") << QByteArray(R"({"os":"Android"})") << "Android";
        QTest::newRow("linux inside") << QByteArray(R"({"os":"Ubuntu GNU/LINUX 22"})") << "Linux";
        QTest::newRow("unknown") << QByteArray(R"({"os":"plan9"})") << "";
        QTest::newRow("no os") << QByteArray(R"({"device_name":"box"})") << "";
        QTest::newRow("info as text") << QByteArray(R"("not an object")") << "";
    }
    void devicePayload()
    {
        QFETCH(QByteArray, info);
        // info is wrapped in a list and taken out again because the top level of a QJsonDocument
        // is an object or an array; this lets the last row supply a bare string. The null user
        // must not disturb the reading.
        const QJsonObject device{{"id", "5"},
                                 {"user_name", "ann"},
                                 {"info", QJsonDocument::fromJson("[" + info + "]").array()[0]},
                                 {"status", 1},
                                 {"user", QJsonValue()}};
        const Peer peer = PeerPayload::fromJson(device).toPeer();
        QTEST(peer.platform, "platform");
        QCOMPARE(peer.loginName, QStringLiteral("ann"));
        QCOMPARE(peer.id, QStringLiteral("5"));
    }

    // Unset username, password and tfaCode leave no key in the body; once set, username and
    // password come first. Device information that is not JSON is logged and replaced with an
    // empty object, so a body is still produced. The blanks around the password are part of it and
    // must survive.
    void loginRequestBody()
    {
        LoginRequest request;
        request.id = "123";
        request.uuid = "u";
        request.type = "email_code";
        request.verificationCode = "A1B2C3";
        request.secret = "s";
        DebugLogCapture log;
        const OrderedJsonObject body = request.toJson("not json");
        QCOMPARE(body.keys(), QStringList({"id", "uuid", "autoLogin", "type", "verificationCode",
                                           "secret", "deviceInfo"}));
        QCOMPARE(body.toObject().value("deviceInfo").toObject(), QJsonObject());
        QVERIFY(body.toObject().value("autoLogin").toBool());
        QVERIFY(log.contains("Failed to decode get device info: "));

        request.username = "ann";
        request.password = " pass ";
        request.tfaCode = "123456";
        const QJsonObject full = request.toJson(R"({"os":"linux"})").toObject();
        QCOMPARE(request.toJson("{}").keys().mid(0, 2), QStringList({"username", "password"}));
        QCOMPARE(full.value("password").toString(), QStringLiteral(" pass "));
        QCOMPARE(full.value("deviceInfo").toObject().value("os").toString(), "linux");
    }

    // A null user reads as an absent one, but a value of the wrong type throws, and so does a tag
    // without its colour.
    void loginResponseIsStrict()
    {
        const LoginResponse ok = LoginResponse::fromJson(
            parse(R"({"type":"access_token","access_token":"t","user":{"name":"a"}})"));
        QCOMPARE(ok.user->name, QStringLiteral("a"));
        QVERIFY(!LoginResponse::fromJson(parse(R"({"user":null})")).user);
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, LoginResponse::fromJson(parse(R"({"user":"a"})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, LoginResponse::fromJson(parse(R"({"type":1})")));
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, AbTag::fromJson(parse(R"({"name":"t"})")));
        QCOMPARE(RequestException(401, "bad").toString(),
                 QStringLiteral("RequestException, statusCode: 401, error: bad"));
    }

    // A reply is parsed from its bytes; malformed UTF-8 still reads, replaced as text would
    // be; the failures name a short body, or the reason for a long one.
    void replyBodies()
    {
        QCOMPARE(parseJsonBody("{\"name\":\"\xe5\xbc\xa0\"}").object().value("name").toString(),
                 QStringLiteral("张"));
        QCOMPARE(parseJsonBody("{\"name\":\"a\xff\"}").object().value("name").toString(),
                 QStringLiteral("a\ufffd"));
        // Gives back the exception's text, or an empty string if nothing was thrown. None of the
        // expected messages is empty, so a missing exception fails the comparison.
        const auto failure = [](const QByteArray &body, int status) {
            try {
                jsonDecodeRespMap(body, status);
            } catch (const std::runtime_error &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        QCOMPARE(failure("[1]", 200), QStringLiteral("[1]"));
        QCOMPARE(failure("oops", 500), QStringLiteral("HTTP 500, oops"));
        // The body is a valid JSON list of 503 bytes, refused because it is no object. Unlike the
        // "[1]" above, it is too long to be quoted in the message, which gives the reason instead.
        QCOMPARE(failure("[" + QByteArray(500, ' ') + "1]", 200),
                 QStringLiteral("the answer is not an object"));
    }
};

QTEST_MAIN(TestAccountRecords)
#include "test_account_records.moc"
