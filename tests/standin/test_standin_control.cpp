// The stand-in's global streams, theme and language events, links, injected failures and
// control requests, inside one process.
#include "control.h"
#include "core_fixture.h"
#include "dispatch.h"
#include "events.h"
#include "ipc.h"
#include "scenario.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <unistd.h>

using kv::ops::Op;

// The recording post function (test_standin_control_recorder.cpp).
namespace controltest {
bool recordPost(int64_t port, const KvCObject *message);
QList<QVariant> messagesTo(int64_t port);
void closePort(int64_t port);
void forgetMessages();
QList<corefixture::Posted> allMessages();
} // namespace controltest
using controltest::closePort;
using controltest::messagesTo;
using controltest::recordPost;

namespace {

int64_t portOf(int32_t window, uint32_t n)
{
    return (int64_t(window) << 32) | n;
}

QVariant eventRecord(const QJsonObject &object)
{
    return QVariantList{0, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))};
}

QVariant syncAnswer(Op op, QVariantList args)
{
    const WireSyncReturn record = standin::dispatchSync(op, std::move(args));
    const QVariant value = corefixture::fromCObject(record);
    standin::freeCObject(record);
    return value;
}

// Waits until the worker has done everything queued before.
void drainWorker()
{
    std::promise<void> passed;
    standin::runOnWorker([&] { passed.set_value(); });
    passed.get_future().wait();
}

int emitToTerminals()
{
    const int taken = standin::emitToApp(QStringLiteral("terminal"), QStringLiteral("{}"));
    drainWorker();
    return taken;
}

QString ownControlSocket()
{
    for (const auto &socket : standin::ipc::controlSockets()) {
        if (socket.pid == getpid())
            return socket.path;
    }
    return {};
}

} // namespace

class TestStandinControl : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    uint32_t m_nextPort = 100;

    // Opens the global stream of window with app kind; its port is portOf(window, 1).
    void openStream(int32_t window, const QString &app)
    {
        standin::dispatchAsync(Op::startGlobalEventStream, portOf(window, 1), {app});
        drainWorker(); // the registration runs on the worker
    }

    // The reply of an asynchronous call.
    QVariant asyncAnswer(Op op, QVariantList args)
    {
        const int64_t port = portOf(77, ++m_nextPort);
        standin::dispatchAsync(op, port, std::move(args));
        QList<QVariant> replies;
        [&] { QTRY_COMPARE((replies = messagesTo(port)).size(), 1); }();
        return replies.value(0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("KALVENOR_STANDIN_HOME", m_home.path().toUtf8());
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        store_vesk_post_cobject(&recordPost);
        // The process's control socket is named after its first window.
        openStream(1, QStringLiteral("main"));
        openStream(2, QStringLiteral("cm"));
        openStream(3, QStringLiteral("remote,3"));
        openStream(4, QStringLiteral("remote,4"));
        openStream(5, QStringLiteral("file transfer"));
    }

    void cleanup()
    {
        standin::clearFailures();
        controltest::forgetMessages();
    }

    // An event for the caller's window goes to that window's stream only, after the
    // caller's reply; "remote" reaches every remote-control window.
    void eventsReachTheirWindows()
    {
        standin::setHandler(Op::mainLoadRecentPeers, [](const standin::Call &call) {
            standin::emitToWindowOf(call.port, QStringLiteral("{\"name\":\"load_recent_peers\"}"));
            return standin::Outcome::ok();
        });
        const int64_t callPort = portOf(3, 9);
        standin::dispatchAsync(Op::mainLoadRecentPeers, callPort, {});
        QTRY_COMPARE(messagesTo(portOf(3, 1)).size(), 1);
        standin::setHandler(Op::mainLoadRecentPeers, {});
        QCOMPARE(messagesTo(portOf(3, 1)).first(),
                 (QVariantList{0, QStringLiteral("{\"name\":\"load_recent_peers\"}")}));
        const QList<corefixture::Posted> posted = controltest::allMessages();
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0].port, callPort); // the reply came first
        QVERIFY(!standin::emitToWindowOf(portOf(42, 1), QStringLiteral("{}")));

        QCOMPARE(standin::emitToApp(QStringLiteral("remote"), QStringLiteral("{\"name\":\"r\"}")),
                 2);
        QCOMPARE(standin::emitToApp(QStringLiteral("file transfer"), QStringLiteral("{}")), 1);
        QTRY_COMPARE(messagesTo(portOf(5, 1)).size(), 1);
        QCOMPARE(messagesTo(portOf(4, 1)), (QList<QVariant>{eventRecord({{"name", "r"}})}));
        QCOMPARE(messagesTo(portOf(3, 1)).size(), 2);
        QVERIFY(messagesTo(portOf(1, 1)).isEmpty());
        QVERIFY(messagesTo(portOf(2, 1)).isEmpty());
    }

    // A window that closed its port loses its stream at the first refused event; a new
    // stream of the same window replaces the old one.
    void closedStreamIsForgotten()
    {
        openStream(6, QStringLiteral("terminal"));
        closePort(portOf(6, 1));
        QCOMPARE(emitToTerminals(), 1); // refused
        QCOMPARE(emitToTerminals(), 0);

        standin::dispatchAsync(Op::startGlobalEventStream, portOf(6, 2), {"terminal"});
        drainWorker();
        QCOMPARE(emitToTerminals(), 1);
        QCOMPARE(messagesTo(portOf(6, 2)).size(), 1);
        closePort(portOf(6, 2));
        QCOMPARE(emitToTerminals(), 1);
        QCOMPARE(emitToTerminals(), 0);
    }

    void themeAndLanguageReachEveryWindowButMain_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QJsonObject>("expected");
        QTest::newRow("theme") << int(Op::mainChangeTheme) << "dark"
                               << QJsonObject{{"name", "theme"}, {"dark", "dark"}};
        QTest::newRow("language") << int(Op::mainChangeLanguage) << "de"
                                  << QJsonObject{{"name", "language"}, {"lang", "de"}};
    }

    void themeAndLanguageReachEveryWindowButMain()
    {
        QFETCH(int, op);
        QFETCH(QString, argument);
        QFETCH(QJsonObject, expected);
        QCOMPARE(asyncAnswer(Op(op), {argument}), (QVariantList{0, QVariant()}));
        for (int32_t window : {2, 3, 4, 5})
            QTRY_COMPARE(messagesTo(portOf(window, 1)), (QList<QVariant>{eventRecord(expected)}));
        QVERIFY(messagesTo(portOf(1, 1)).isEmpty());
    }

    // Failures from the scenario and injected at run time, in each mode; run-time
    // injection wins over the scenario, and clearing brings the handler back.
    void injectedFailures_data()
    {
        QTest::addColumn<bool>("fromScenario");
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QVariant>("expected");
        const QString asyncError = QStringLiteral("injected failure of mainGetOption");
        const QString syncError = QStringLiteral("injected failure of mainGetOptionSync");
        for (bool scenario : {true, false}) {
            const char *from = scenario ? "scenario " : "run time ";
            QTest::addRow("%sasync error", from)
                << scenario << int(Op::mainGetOption) << "error"
                << QVariant(QVariantList{1, "injected", asyncError, QVariant()});
            QTest::addRow("%ssync flag false", from)
                << scenario << int(Op::mainGetOptionSync) << "flag_false"
                << QVariant(QVariantList{syncError, false});
            QTest::addRow("%ssync error", from) << scenario << int(Op::mainGetOptionSync) << "error"
                                                << QVariant(QVariantList{syncError, false});
            QTest::addRow("%sasync text as integer", from)
                << scenario << int(Op::mainGetMyId) << "wrong_kind"
                << QVariant(QVariantList{0, 42});
            QTest::addRow("%ssync bool as text", from)
                << scenario << int(Op::cmCanElevate) << "wrong_kind"
                << QVariant(QVariantList{"wrong kind", true});
        }
    }

    void injectedFailures()
    {
        QFETCH(bool, fromScenario);
        QFETCH(int, op);
        QFETCH(QString, mode);
        QFETCH(QVariant, expected);
        const kv::ops::Operation &operation = kv::ops::operations()[std::size_t(op)];
        const QString name = QString::fromLatin1(operation.name);
        const QVariantList args =
            operation.args.empty() ? QVariantList{} : QVariantList{QStringLiteral("some-key")};
        auto answer = [&] {
            return operation.mode == kv::ops::Mode::Sync ? syncAnswer(Op(op), args)
                                                         : asyncAnswer(Op(op), args);
        };
        const QVariant normal = answer();

        QFile file(m_home.filePath(QStringLiteral("scenario.json")));
        if (fromScenario) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                QJsonDocument(QJsonObject{{"failures", QJsonObject{{name, mode}}}}).toJson());
            file.close();
            qputenv("KALVENOR_STANDIN_SCENARIO", file.fileName().toUtf8());
            standin::reloadScenario();
        } else {
            QVERIFY(standin::injectFailure(Op(op), mode));
        }
        QCOMPARE(answer(), expected);
        // Direct invocation by the stand-in's own control plane is not failed.
        QCOMPARE(standin::invoke(Op(op), args).kind, standin::Outcome::Kind::Value);

        QVERIFY(standin::injectFailure(Op(op), QStringLiteral("none")));
        QCOMPARE(answer(), normal);
        qunsetenv("KALVENOR_STANDIN_SCENARIO");
        standin::reloadScenario();
        QVERIFY(!standin::injectFailure(Op(op), QStringLiteral("sometimes")));
    }

    // Requests through the process's own control socket: events (well-formed or not) for
    // one window or one app kind, failures, recent calls with secrets redacted.
    void controlSocketEmitsEvents_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QList<int>>("windows");
        QTest::addColumn<QVariant>("message");
        QTest::newRow("event to a window")
            << QJsonObject{{"window", 2}, {"event", QJsonObject{{"name", "add_connection"}}}}
            << QList<int>{2} << eventRecord({{"name", "add_connection"}});
        QTest::newRow("text to remote windows")
            << QJsonObject{{"app", "remote"}, {"text", "not json"}} << QList<int>{3, 4}
            << QVariant(QVariantList{0, "not json"});
        QTest::newRow("error record")
            << QJsonObject{{"app", "cm"}, {"error", QJsonObject{{"code", "E"}, {"message", "m"}}}}
            << QList<int>{2} << QVariant(QVariantList{1, "E", "m", QVariant()});
        QTest::newRow("all but main")
            << QJsonObject{{"except", "main"}, {"event", QJsonObject{{"name", "x"}}}}
            << QList<int>{2, 3, 4, 5} << eventRecord({{"name", "x"}});
    }

    void controlSocketEmitsEvents()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QList<int>, windows);
        QFETCH(QVariant, message);
        const QString path = ownControlSocket();
        QVERIFY(path.endsWith(QStringLiteral("-main.sock")));
        request.insert(QStringLiteral("cmd"), QStringLiteral("emit"));
        const auto answer = standin::ipc::request(path, request);
        QVERIFY(answer);
        QCOMPARE(answer->value("streams").toInt(), windows.size());
        // A marker to every window shows that nothing else came before it.
        const QVariant marker = eventRecord({{"name", "marker"}});
        QCOMPARE(standin::postToStreams([](const auto &) { return true; }, marker), 5);
        for (int32_t window = 1; window <= 5; ++window) {
            const QList<QVariant> expected = windows.contains(window)
                                                 ? QList<QVariant>{message, marker}
                                                 : QList<QVariant>{marker};
            QTRY_COMPARE(messagesTo(portOf(window, 1)), expected);
        }
    }

    void controlSocketRequests()
    {
        const QString path = ownControlSocket();
        auto ask = [&](const QJsonObject &request) {
            return standin::ipc::request(path, request).value_or(QJsonObject{});
        };
        const QJsonObject info = ask({{"cmd", "info"}});
        QCOMPARE(info.value("pid").toInteger(), qint64(getpid()));
        QCOMPARE(info.value("app").toString(), QStringLiteral("main"));
        QCOMPARE(info.value("streams").toArray().size(), 5);

        QCOMPARE(ask({{"cmd", "emit"}, {"window", 99}, {"text", "x"}}).value("ok"), false);
        QCOMPARE(ask({{"cmd", "emit"}, {"window", 2}}).value("ok"), false);
        QCOMPARE(ask({{"cmd", "nonsense"}}).value("ok"), false);
        QCOMPARE(ask({{"cmd", "fail"}, {"op", "noSuchOp"}, {"mode", "error"}}).value("ok"), false);

        QCOMPARE(ask({{"cmd", "fail"}, {"op", "mainGetMyId"}, {"mode", "wrong_kind"}}).value("ok"),
                 true);
        QCOMPARE(asyncAnswer(Op::mainGetMyId, {}), (QVariantList{0, 42}));
        QCOMPARE(ask({{"cmd", "clear"}, {"op", "mainGetMyId"}}).value("ok"), true);
        QCOMPARE(asyncAnswer(Op::mainGetMyId, {}).toList().value(1).typeId(), QMetaType::QString);

        standin::dispatchAsync(Op::mainSetPermanentPassword, portOf(77, 500), {"hunter2"});
        const QJsonArray calls = ask({{"cmd", "calls"}, {"limit", 1}}).value("calls").toArray();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0]["op"].toString(), QStringLiteral("mainSetPermanentPassword"));
        QCOMPARE(calls[0]["args"]["password"].toString(), QStringLiteral("<redacted>"));

        // The ring keeps the most recent calls only.
        for (int i = 0; i < 300; ++i)
            standin::recordCall(kv::ops::operations()[std::size_t(Op::mainGetMyId)], {});
        QCOMPARE(ask({{"cmd", "calls"}, {"limit", 1000}}).value("calls").toArray().size(), 256);
    }

    // Links within the process that serves the link socket: kept until the main window
    // opens its stream, then posted to it in order.
    void linksReachTheMainStream()
    {
        QCOMPARE(asyncAnswer(Op::sendUrlScheme, {"kalvenor://lost"}).toList().value(0), 1);

        QCOMPARE(asyncAnswer(Op::mainStartIpcUrlServer, {}), (QVariantList{0, QVariant()}));
        QVERIFY(standin::ipc::serves(standin::ipc::linkSocketPath()));
        QCOMPARE(asyncAnswer(Op::sendUrlScheme, {"kalvenor://one"}), (QVariantList{0, QVariant()}));
        const QVariant one =
            eventRecord({{"name", "on_url_scheme_received"}, {"url", "kalvenor://one"}});
        QTRY_COMPARE(messagesTo(portOf(1, 1)), (QList<QVariant>{one}));

        // The main window closes its stream and opens a new one; a link in between waits.
        closePort(portOf(1, 1));
        QCOMPARE(standin::emitToApp(QStringLiteral("main"), QStringLiteral("{}")), 1);
        drainWorker();
        QCOMPARE(standin::emitToApp(QStringLiteral("main"), QStringLiteral("{}")), 0);
        QCOMPARE(asyncAnswer(Op::sendUrlScheme, {"kalvenor://two"}), (QVariantList{0, QVariant()}));
        standin::dispatchAsync(Op::startGlobalEventStream, portOf(1, 3), {"main"});
        QTRY_COMPARE(messagesTo(portOf(1, 3)),
                     (QList<QVariant>{eventRecord(
                         {{"name", "on_url_scheme_received"}, {"url", "kalvenor://two"}})}));
    }
};

QTEST_GUILESS_MAIN(TestStandinControl)
#include "test_standin_control.moc"
