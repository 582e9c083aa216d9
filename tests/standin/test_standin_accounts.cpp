// The stand-in core's account side: HTTP relayed to the account-server fixture on this
// machine, the external sign-in, and the changes made while it runs (scenario overrides,
// finished sessions, permissions granted after a prompt).
#include "account_server.h"
#include "call_log.h"
#include "control.h"
#include "core_fixture.h"
#include "dispatch.h"
#include "relay_http.h"
#include "run_time_control.h"
#include "scenario.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <unistd.h>

using kv::ops::Op;
using standin::Outcome;

// The recording post function (test_standin_control_recorder.cpp).
namespace controltest {
bool recordPost(int64_t port, const KvCObject *message);
QList<QVariant> messagesTo(int64_t port);
void forgetMessages();
} // namespace controltest
using controltest::messagesTo;

namespace {

const int64_t kStreamPort = (int64_t(9) << 32) | 1;
const int64_t kCallPort = (int64_t(9) << 32) | 2;

QVariant call(Op op, QVariantList args = {})
{
    const Outcome outcome = standin::invoke(op, std::move(args), kCallPort);
    return outcome.value;
}

QJsonObject control(const QJsonObject &request)
{
    return standin::handleControlRequest(request);
}

// The last event posted to the stream, once the worker has posted everything queued.
QJsonObject lastEvent()
{
    std::promise<void> passed;
    standin::runOnWorker([&] { passed.set_value(); });
    passed.get_future().wait();
    const QList<QVariant> events = messagesTo(kStreamPort);
    if (events.isEmpty())
        return {};
    return QJsonDocument::fromJson(events.last().toList().value(1).toString().toUtf8()).object();
}

QString localOption(const QString &key)
{
    return call(Op::mainGetLocalOption, {key}).toString();
}

} // namespace

class TestStandinAccounts : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<accountserver::AccountServer> m_server;

    QString url(const QString &path) const { return m_server->url().toString() + path; }

    // Starts a relayed request as the window's HTTP service does.
    void request(const QString &target, const QString &method = QStringLiteral("get"),
                 const QVariant &body = {}, const QJsonObject &headers = {})
    {
        call(Op::mainHttpRequest,
             {target, method, body,
              QString::fromUtf8(QJsonDocument(headers).toJson(QJsonDocument::Compact))});
    }

    static QVariant status(const QString &target) { return call(Op::mainGetHttpStatus, {target}); }

    static QJsonObject answer(const QString &target)
    {
        return QJsonDocument::fromJson(status(target).toString().toUtf8()).object();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", m_home.path().toUtf8());
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        standin::reloadScenario();
        store_vesk_post_cobject(&controltest::recordPost);
        standin::registerGlobalStream(kStreamPort, QStringLiteral("main"));
        // Serves this process's control socket, for kalvenor-standin-ctl.
        standin::startControlServer(QStringLiteral("main"));
    }

    void init()
    {
        QString error;
        std::optional<accountserver::ServerState> state = accountserver::AccountServer::readSeed(
            QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/demo.json"), &error);
        QVERIFY2(state, qPrintable(error));
        m_server = std::make_unique<accountserver::AccountServer>(std::move(*state));
        QVERIFY(m_server->start() != 0);
    }

    void cleanup()
    {
        m_server.reset();
        standin::clearScenarioOverrides();
        standin::forgetPermissionGrants();
        controltest::forgetMessages();
    }

    void cleanupTestCase() { standin::relay::shutdown(); }

    // Pending (" ") until the server answers, then the answer with status, headers and
    // body; the body's UTF-8 text survives.
    void relayedRequestPollsUntilAnswered()
    {
        m_server->setFault(*accountserver::Fault::fromJson(
            {{"path", "/api/ab/shared/profiles"}, {"delayMs", 200}}));
        const QString target =
            url(QStringLiteral("/api/ab/shared/profiles?current=1&pageSize=100"));
        request(target, QStringLiteral("post"), QVariant(),
                {{"Authorization", "Bearer kalvenor-demo-token-0001"},
                 {"Content-Type", "application/json"}});
        QCOMPARE(status(target), QVariant(QStringLiteral(" ")));
        QTRY_VERIFY_WITH_TIMEOUT(status(target) != QVariant(QStringLiteral(" ")), 10000);
        const QJsonObject reply = answer(target);
        QCOMPARE(reply.value("status_code").toInt(), 200);
        QCOMPARE(reply.value("headers").toObject().value("content-type").toString(),
                 QStringLiteral("application/json; charset=utf-8"));
        const QJsonObject body =
            QJsonDocument::fromJson(reply.value("body").toString().toUtf8()).object();
        QCOMPARE(body.value("data").toArray().at(0).toObject().value("name").toString(),
                 QStringLiteral("团队 Team"));
        // The request reached the server as the window made it.
        const accountserver::LoggedRequest logged = m_server->requestLog().last();
        QCOMPARE(logged.method, "POST");
        QCOMPARE(logged.query, QStringLiteral("current=1&pageSize=100"));

        // A body goes along; an error status is an answer, not a failure.
        const QString login = url(QStringLiteral("/api/login"));
        request(login, QStringLiteral("post"),
                QStringLiteral(R"({"username":"demo","password":"x","type":"account"})"),
                {{"Content-Type", "application/json"}});
        QTRY_VERIFY_WITH_TIMEOUT(status(login) != QVariant(QStringLiteral(" ")), 10000);
        QCOMPARE(answer(login).value("status_code").toInt(), 401);
    }

    // The relay runs on a thread of its own: a request that hangs does not hold up the
    // worker that answers the window's other calls.
    void aHangingRequestLeavesTheWorkerFree()
    {
        m_server->setFault(
            *accountserver::Fault::fromJson({{"path", "/api/peers"}, {"hang", true}}));
        const QString target = url(QStringLiteral("/api/peers"));
        const int64_t port = (int64_t(9) << 32) | 3;
        standin::dispatchAsync(Op::mainHttpRequest, port,
                               {target, QStringLiteral("get"), QVariant(), QStringLiteral("{}")});
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestLog().isEmpty(), 10000);
        standin::dispatchAsync(Op::mainGetHttpStatus, port, {target});
        QTRY_COMPARE_WITH_TIMEOUT(messagesTo(port).size(), 2, 10000);
        QCOMPARE(messagesTo(port).at(1), QVariant(QVariantList{0, QStringLiteral(" ")}));
    }

    void otherHostsFail_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("address") << "http://192.0.2.7:21114/api/login-options";
        QTest::newRow("name") << "https://accounts.example/api/login-options";
        QTest::newRow("not http") << "ftp://127.0.0.1/api/login-options";
    }
    void otherHostsFail()
    {
        QFETCH(QString, target);
        request(target);
        QVERIFY(status(target).isNull());
        QVERIFY(!standin::relay::status(target).has_value());
    }

    void loopbackNamesAreRecognised_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:1/" << true;
        QTest::newRow("127.5.6.7") << "http://127.5.6.7/" << true;
        QTest::newRow("localhost") << "http://LocalHost:8080/api" << true;
        QTest::newRow("::1") << "http://[::1]:80/" << true;
        QTest::newRow("128.0.0.1") << "http://128.0.0.1/" << false;
        QTest::newRow("lookalike") << "http://127.0.0.1.example/" << false;
    }
    void loopbackNamesAreRecognised()
    {
        QFETCH(QString, target);
        QFETCH(bool, loopback);
        QCOMPARE(standin::relay::isLoopback(QUrl(target)), loopback);
    }

    // Requests are keyed by URL text: a second one replaces the first, whose late answer
    // is dropped.
    void twoRequestsToOneUrlCross()
    {
        const QString target = url(QStringLiteral("/api/currentUser"));
        m_server->setFault(
            *accountserver::Fault::fromJson({{"path", "/api/currentUser"}, {"delayMs", 300}}));
        request(target, QStringLiteral("post"), QStringLiteral("{}"),
                {{"Authorization", "Bearer kalvenor-demo-token-0001"}});
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestLog().size(), 1, 10000);
        m_server->clearFaults();
        request(target, QStringLiteral("post"), QStringLiteral("{}"),
                {{"Authorization", "Bearer unknown"}});
        QTRY_VERIFY_WITH_TIMEOUT(status(target) != QVariant(QStringLiteral(" ")), 10000);
        QCOMPARE(answer(target).value("status_code").toInt(), 401);

        // A later request, answered after the first one's delay, proves that answer came.
        m_server->setFault(
            *accountserver::Fault::fromJson({{"path", "/api/login-options"}, {"delayMs", 600}}));
        const QString marker = url(QStringLiteral("/api/login-options"));
        request(marker);
        QTRY_VERIFY_WITH_TIMEOUT(status(marker) != QVariant(QStringLiteral(" ")), 10000);
        QCOMPARE(answer(target).value("status_code").toInt(), 401);
    }

    // A scripted answer still wins for its URL, also on this machine.
    void scriptedAnswersComeFirst()
    {
        const QString target = url(QStringLiteral("/api/login-options"));
        QVERIFY(standin::overrideScenario(
            QStringLiteral("server.http"),
            QJsonObject{{target, QJsonObject{{"status_code", 503}, {"body", "scripted"}}}}));
        request(target);
        QCOMPARE(answer(target).value("status_code").toInt(), 503);
        QVERIFY(m_server->requestLog().isEmpty());
    }

    void signInStoresTheTokenBeforeReportingTheBody()
    {
        call(Op::mainSetLocalOption, {QStringLiteral("access_token"), QString()});
        const QJsonObject body{{"type", "access_token"},
                               {"access_token", "token-from-provider"},
                               {"user", QJsonObject{{"name", "demo"}}}};
        QVERIFY(standin::overrideScenario(
            QStringLiteral("server.accountAuth.GitHub"),
            QJsonArray{
                QJsonObject{{"state_msg", "Waiting"},
                            {"failed_msg", ""},
                            {"url", "http://127.0.0.1/authorize"},
                            {"url_launched", true}},
                QJsonObject{{"state_msg", "Done"}, {"failed_msg", ""}, {"auth_body", body}}}));
        QCOMPARE(call(Op::mainAccountAuthResult).toString(), QString());
        call(Op::mainAccountAuth, {QStringLiteral("GitHub"), true});
        const QJsonObject first =
            QJsonDocument::fromJson(call(Op::mainAccountAuthResult).toString().toUtf8()).object();
        QCOMPARE(first.value("state_msg").toString(), QStringLiteral("Waiting"));
        QCOMPARE(localOption(QStringLiteral("access_token")), QString());
        const QJsonObject second =
            QJsonDocument::fromJson(call(Op::mainAccountAuthResult).toString().toUtf8()).object();
        QCOMPARE(second.value("auth_body").toObject(), body);
        QCOMPARE(localOption(QStringLiteral("access_token")),
                 QStringLiteral("token-from-provider"));

        // Cancel ends the flow: nothing more to report. A provider without states fails.
        call(Op::mainAccountAuth, {QStringLiteral("GitHub"), true});
        call(Op::mainAccountAuthCancel);
        QCOMPARE(call(Op::mainAccountAuthResult).toString(), QString());
        call(Op::mainAccountAuth, {QStringLiteral("Nobody"), true});
        QVERIFY(!QJsonDocument::fromJson(call(Op::mainAccountAuthResult).toString().toUtf8())
                     .object()
                     .value("failed_msg")
                     .toString()
                     .isEmpty());
    }

    // The demo scenario signs in with a token the demo seed knows.
    void demoScenarioSharesTheDemoSeedsToken()
    {
        QFile file(QStringLiteral(KV_STANDIN_SCENARIOS "/accounts-demo.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject scenario = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray states = scenario.value("server")
                                      .toObject()
                                      .value("accountAuth")
                                      .toObject()
                                      .value("*")
                                      .toArray();
        QVERIFY(!states.isEmpty());
        const QJsonObject body = states.last().toObject().value("auth_body").toObject();
        const QString token = body.value("access_token").toString();
        QCOMPARE(m_server->state().userOfToken(token), QStringLiteral("demo"));
        QCOMPARE(body.value("user").toObject().value("name").toString(), QStringLiteral("demo"));
    }

    void anOverrideChangesQueryOnlinesAtOnce()
    {
        const QStringList ids{QStringLiteral("111"), QStringLiteral("222")};
        call(Op::queryOnlines, {ids});
        QCOMPARE(lastEvent().value("offlines").toString(), QStringLiteral("111,222"));
        QVERIFY(
            control({{"cmd", "scenario"}, {"path", "peers.online"}, {"value", QJsonArray{"222"}}})
                .value("ok")
                .toBool());
        call(Op::queryOnlines, {ids});
        QCOMPARE(lastEvent().value("onlines").toString(), QStringLiteral("222"));
        QCOMPARE(lastEvent().value("offlines").toString(), QStringLiteral("111"));

        // Other keys are read anew too; a cleared override gives the file's value back.
        control({{"cmd", "scenario"}, {"path", "identity.error"}, {"value", "Registry failed"}});
        QCOMPARE(call(Op::mainGetError).toString(), QStringLiteral("Registry failed"));
        const QJsonObject listed = control({{"cmd", "scenario"}});
        QCOMPARE(listed.value("overrides").toObject().keys(),
                 (QStringList{"identity.error", "peers.online"}));
        control({{"cmd", "scenario"}, {"path", "peers.online"}, {"clear", true}});
        call(Op::queryOnlines, {ids});
        QCOMPARE(lastEvent().value("onlines").toString(), QString());
        QVERIFY(
            !control({{"cmd", "scenario"}, {"path", "a..b"}, {"value", 1}}).value("ok").toBool());
    }

    // The control tool's values: JSON when they parse, else the text as typed.
    void theToolOverridesScenarioKeys_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("list") << R"(["1","2"])" << QJsonValue(QJsonArray{"1", "2"});
        QTest::newRow("number") << "0" << QJsonValue(0);
        QTest::newRow("boolean") << "true" << QJsonValue(true);
        QTest::newRow("quoted") << R"("true")" << QJsonValue(QStringLiteral("true"));
        QTest::newRow("text") << "Cannot reach the server" << QJsonValue("Cannot reach the server");
        QTest::newRow("two values") << "1, 2" << QJsonValue(QStringLiteral("1, 2"));
    }
    void theToolOverridesScenarioKeys()
    {
        QFETCH(QString, typed);
        QFETCH(QJsonValue, value);
        auto ctl = [](const QStringList &args) {
            QProcess tool;
            tool.start(QStringLiteral(KV_STANDIN_CTL),
                       QStringList{QStringLiteral("--pid"), QString::number(getpid())} + args);
            return tool.waitForFinished(30000) && tool.exitCode() == 0;
        };
        QVERIFY(ctl({QStringLiteral("scenario"), QStringLiteral("identity.error"), typed}));
        QCOMPARE(standin::scenarioValue(u"identity.error"), value);
        QVERIFY(ctl({QStringLiteral("record-session"), QStringLiteral("112233445"),
                     QStringLiteral(R"({"hostname":"lab"})")}));
        QCOMPARE(call(Op::mainGetLastRemoteId).toString(), QStringLiteral("112233445"));
        QVERIFY(ctl({QStringLiteral("scenario"), QStringLiteral("--clear")}));
        QVERIFY(standin::scenarioValue(u"identity.error").isUndefined());
        QVERIFY(!ctl({QStringLiteral("scenario"), QStringLiteral("identity.error")}));
    }

    void aRecordedSessionJoinsTheRecentPeers()
    {
        QVERIFY(!control({{"cmd", "record-session"}, {"id", " "}}).value("ok").toBool());
        call(Op::mainGetNewStoredPeers); // empties the queue
        QVERIFY(control({{"cmd", "record-session"},
                         {"id", "987654321"},
                         {"fields", QJsonObject{{"hostname", "studio"}, {"platform", "Linux"}}}})
                    .value("ok")
                    .toBool());
        QCOMPARE(call(Op::mainGetLastRemoteId).toString(), QStringLiteral("987654321"));
        QCOMPARE(call(Op::mainGetNewStoredPeers).toString(), QStringLiteral(R"(["987654321"])"));
        QCOMPARE(call(Op::mainGetNewStoredPeers).toString(), QStringLiteral("[]"));
        QVERIFY(call(Op::mainPeerExists, {QStringLiteral("987654321")}).toBool());
        // The main window is told to load its recent peers again.
        QCOMPARE(lastEvent().value("name").toString(), QStringLiteral("load_recent_peers"));
        QVERIFY(lastEvent().value("ids").toString().startsWith(u"987654321"));
        QVERIFY(lastEvent().value("peers").toString().contains(u"studio"));
    }

    void permissionsAreGrantedAfterAPrompt_data()
    {
        QTest::addColumn<Op>("probe");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("grantAfterReads");
        QTest::addColumn<QList<bool>>("answers"); // prompt on the second read
        const QList<bool> atOnce{false, false, true, true};
        QTest::newRow("screen recording")
            << Op::mainIsCanScreenRecording << "canScreenRecording" << QJsonValue() << atOnce;
        QTest::newRow("accessibility")
            << Op::mainIsProcessTrusted << "processTrusted" << QJsonValue(0) << atOnce;
        QTest::newRow("input monitoring after 2")
            << Op::mainIsCanInputMonitoring << "canInputMonitoring"
            << QJsonValue(QJsonObject{{"canInputMonitoring", 2}})
            << QList<bool>{false, false, false, false, true, true};
        QTest::newRow("daemon after 1") << Op::mainIsInstalledDaemon << "installedDaemon"
                                        << QJsonValue(1) << QList<bool>{false, false, false, true};
    }
    void permissionsAreGrantedAfterAPrompt()
    {
        QFETCH(Op, probe);
        QFETCH(QString, key);
        QFETCH(QJsonValue, grantAfterReads);
        QFETCH(QList<bool>, answers);
        control({{"cmd", "scenario"}, {"path", "platform." + key}, {"value", false}});
        if (!grantAfterReads.isUndefined() && !grantAfterReads.isNull())
            standin::overrideScenario(QStringLiteral("platform.grantAfterReads"), grantAfterReads);
        QList<bool> seen;
        for (qsizetype i = 0; i < answers.size(); ++i)
            seen.append(call(probe, {i == 1}).toBool());
        QCOMPARE(seen, answers);
        // Made false again, the permission waits for a prompt again.
        control({{"cmd", "scenario"}, {"path", "platform." + key}, {"value", false}});
        QCOMPARE(call(probe, {false}).toBool(), false);
        QCOMPARE(call(probe, {false}).toBool(), false);
    }

    // The caches hold the access token and password hashes: the call log hides them.
    void savedCachesAreRedactedInTheCallLog_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QString>("cache");
        QTest::newRow("address book")
            << Op::mainSaveAb
            << R"({"access_token":"tok-secret","ab_entries":[{"guid":"g","name":"My address book","tags":[],"peers":[{"id":"1","hash":"hash-secret","alias":"甲"}],"tag_colors":"{}"}]})";
        QTest::newRow("groups")
            << Op::mainSaveGroup
            << R"({"access_token":"tok-secret","device_groups":[],"users":[{"name":"demo"}],"peers":[]})";
    }
    void savedCachesAreRedactedInTheCallLog()
    {
        QFETCH(Op, op);
        QFETCH(QString, cache);
        const kv::ops::Operation &operation = kv::ops::operations()[std::size_t(op)];
        const QString logged = QString::fromUtf8(
            QJsonDocument(standin::redactedArguments(operation, {cache})).toJson());
        QVERIFY2(!logged.contains(u"tok-secret"), qPrintable(logged));
        QVERIFY2(!logged.contains(u"hash-secret"), qPrintable(logged));
        QVERIFY(logged.contains(u"<redacted>"));
    }
};

QTEST_GUILESS_MAIN(TestStandinAccounts)
#include "test_standin_accounts.moc"
