// The stand-in core's dispatcher from the inside: how handlers give operations behaviour.
// Links the stand-in's objects directly, so its inner interface is reachable.
#include "call_log.h"
#include "control.h"
#include "core_fixture.h"
#include "dispatch.h"
#include "kalvenor_core_ops.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace corefixture;
using kv::ops::Op;
using standin::Call;
using standin::Outcome;

// Installs handlers for single operations, calls those operations through the wire functions and
// checks what comes back: as the return value of a synchronous call, or as messages collected by
// the recording post function for asynchronous calls and streams. The redaction tests skip the
// handlers and pass table operations with sample arguments straight to the redactor, the list of
// recent calls and the log file, expecting the same text from all three. Handlers and the log's
// environment variable outlive a test function, so they are reset after use. The last test checks
// the operation table itself.
class TestStandinDispatch : public QObject {
    Q_OBJECT

private slots:
    // Replies to asynchronous calls leave through this function, so it has to be in place before a
    // test calls takeMessages.
    void initTestCase() { store_vesk_post_cobject(&recordPost); }

    // Qt Test runs this after each test function and data row, also when a check failed and
    // returned early. An empty handler removes the one set; the sessionAddSync handler captures a
    // local of its test by reference and must not outlive it.
    void cleanup()
    {
        standin::setHandler(Op::sessionAddSync, {});
        standin::setHandler(Op::mainGetOption, {});
        standin::setHandler(Op::startGlobalEventStream, {});
    }

    // A handler sees its arguments converted and named; an error outcome is the flag
    // false for a synchronous operation and an error record for an asynchronous one.
    void handlersAnswerInEachMode()
    {
        const QUuid sid = QUuid::createUuid();
        QVariantList seen;
        // The handler runs inside the synchronous call, so seen is filled by the time the wire
        // function returns.
        standin::setHandler(Op::sessionAddSync, [&](const Call &call) {
            seen = call.args;
            return Outcome::error(QString(), QStringLiteral("bad peer"));
        });
        // The key picks the outcome: "boom" gives an error with code, message and details, any
        // other key comes back in upper case.
        standin::setHandler(Op::mainGetOption, [](const Call &call) {
            return call.text("key") == u"boom"
                       ? Outcome::error(QStringLiteral("E1"), QStringLiteral("failed"), 7)
                       : Outcome::ok(call.text("key").toUpper());
        });
        // The synchronous result carries the message and then the success flag.
        QCOMPARE(syncResult(wire_session_add_sync(sessionId(sid), text("123 456"), false, true,
                                                  false, false, false, text(""), true, text("pw"),
                                                  false, nullptr)),
                 (QVariantList{QStringLiteral("bad peer"), false}));
        // Checked before the indexing below, since a failed comparison returns from the test.
        QCOMPARE(seen.size(), 12);
        QCOMPARE(seen[0].toUuid(), sid);
        QCOMPARE(seen[1].toString(), QStringLiteral("123 456"));
        // Of the five flags at indexes 2 to 6 only this one was passed as true, so arguments
        // shifted by one place would show here.
        QCOMPARE(seen[3].toBool(), true);
        QCOMPARE(seen[7].toString(), QString());
        QVERIFY(!seen[7].isNull()); // empty text is not an absent text
        QVERIFY(seen[11].isNull()); // absent connection token

        // The non-ASCII letter shows that the text is decoded as UTF-8 on the way in: wrongly
        // decoded bytes would not become "Ü" in upper case.
        wire_main_get_option(60, text("ümlaut"));
        wire_main_get_option(61, text("boom"));
        const auto messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        // The first item of a record tells its kind: 0 is a value and 1 an error, which is
        // followed by code, message and details. The close of a stream, further down, is a lone 2.
        QCOMPARE(messages[0].message, (QVariantList{0, QStringLiteral("ÜMLAUT")}));
        QCOMPARE(messages[1].message,
                 (QVariantList{1, QStringLiteral("E1"), QStringLiteral("failed"), 7}));
    }

    // A stream handler keeps its port and posts items later, from the worker, in order.
    void streamsPostLater()
    {
        standin::setHandler(Op::startGlobalEventStream, [](const Call &call) {
            const int64_t port = call.port;
            const QString kind = call.text("appType");
            // The port and text are captured by value because the lambda may run after the handler
            // has returned and its locals are gone.
            standin::runOnWorker([port, kind] {
                standin::postOk(port, QStringLiteral(R"({"name":"hello","app":"%1"})").arg(kind));
                standin::postClose(port);
            });
            // Deferred means that the handler's return posts nothing itself; the test expects just
            // the two messages sent from the worker.
            return Outcome::deferred();
        });
        wire_start_global_event_stream(80, text("remote,3"));
        const auto messages = takeMessages(2);
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].port, int64_t(80));
        QCOMPARE(messages[0].message,
                 (QVariantList{0, QStringLiteral(R"({"name":"hello","app":"remote,3"})")}));
        QCOMPARE(messages[1].message, (QVariantList{2}));
    }

    // What the call log, and the control plane's list of recent calls, show of an argument.
    void redaction_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QVariantMap>("args");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("shown");
        const QString r = QStringLiteral("<redacted>");
        const QUuid sid = QUuid::createUuid();
        // A row names only the arguments that matter to it; redaction() fills in the others. The
        // argument to look at and its expected text come last.
        auto row = [](const char *name, const char *op, QVariantMap args, const char *arg,
                      const QString &shown) {
            QTest::newRow(name) << QString::fromLatin1(op) << args << QString::fromLatin1(arg)
                                << shown;
        };
        // Marked in the operation table.
        row("permanent password", "mainSetPermanentPassword", {{"password", "hunter2"}}, "password",
            r);
        row("two-factor code", "mainVerify2Fa", {{"code", "123456"}}, "code", r);
        row("unlock PIN", "mainSetUnlockPin", {{"pin", "4711"}}, "pin", r);
        row("bot token", "mainVerifyBot", {{"token", "12345:abc"}}, "token", r);
        row("proxy password", "mainSetSocks",
            {{"proxy", "proxy.example:1080"}, {"username", "ann"}, {"password", "pw"}}, "password",
            r);
        // The same call as the row before, looking at the argument next to the secret: it must
        // stay readable.
        row("proxy user", "mainSetSocks",
            {{"proxy", "proxy.example:1080"}, {"username", "ann"}, {"password", "pw"}}, "username",
            "ann");
        row("connection token", "sessionAddSync",
            {{"sessionId", sid}, {"id", "123"}, {"connToken", "ct-1"}}, "connToken", r);
        row("OS password", "sessionInputOsPassword", {{"sessionId", sid}, {"value", "os-pw"}},
            "value", r);
        row("typed text", "sessionInputString", {{"sessionId", sid}, {"value", "dear diary"}},
            "value", r);
        // Key names arrive one by one, and in sequence they would spell out what was typed.
        row("typed key", "sessionInputKey", {{"sessionId", sid}, {"name", "VK_A"}}, "name", r);
        row("terminal input", "sessionSendTerminalInput",
            {{"sessionId", sid}, {"terminalId", 1}, {"data", "passwd\n"}}, "data", r);
        row("chat", "sessionSendChat", {{"sessionId", sid}, {"text", "hi there"}}, "text", r);
        row("connection-manager chat", "cmSendChat", {{"connId", 1}, {"msg", "hi"}}, "msg", r);
        // Options whose key names a secret.
        row("secret option", "mainSetLocalOption", {{"key", "access_token"}, {"value", "t-1"}},
            "value", r);
        row("restore token option", "mainSetLocalOption",
            {{"key", "wayland-restore-token"}, {"value", "rt-1"}}, "value", r);
        // The same kind of key and value pair as above, but a harmless key: what happens to the
        // value depends on another argument of the call.
        row("plain option", "mainSetOption", {{"key", "enable-lan-discovery"}, {"value", "N"}},
            "value", "N");
        // A host with a port contains a colon but has neither query nor fragment, so it stays
        // whole.
        row("server address", "mainSetOption",
            {{"key", "custom-rendezvous-server"}, {"value", "relay.example.com:21116"}}, "value",
            "relay.example.com:21116");
        // Links: query values and fragments, with or without "//", anywhere in a text.
        row("link", "sendUrlScheme", {{"url", "kalvenor://connection/new/1?password=a&relay=1"}},
            "url", "kalvenor://connection/new/1?password=" + r + "&relay=" + r);
        row("link without //", "sendUrlScheme", {{"url", "kalvenor:connect/1?password=abc"}}, "url",
            "kalvenor:connect/1?password=" + r);
        // A fragment is replaced whole, its parameter name included, whereas a query keeps its
        // names and loses only the values.
        row("fragment", "sendUrlScheme", {{"url", "https://a.example/cb#access_token=abc"}}, "url",
            "https://a.example/cb#" + r);
        // The link ends at the space, so the words around it survive.
        row("link in a text", "mainSetOption",
            {{"key", "note"}, {"value", "see https://a.example/p?k=v now"}}, "value",
            "see https://a.example/p?k=" + r + " now");
        // The replaced value ends before the closing quote, which keeps the JSON well-formed.
        row("link in JSON", "mainSaveAb", {{"json", "{\"url\":\"https://a.example/x?t=1\"}"}},
            "json", "{\"url\":\"https://a.example/x?t=" + r + "\"}");
        // Bodies and headers.
        row("JSON body", "mainHttpRequest",
            {{"url", "https://a.example/login"},
             {"body", "{\"password\":\"pw\",\"user\":\"ann\"}"}},
            "body", "{\"password\":\"" + r + "\",\"user\":\"ann\"}");
        // In a form body each value goes, even the user name, while the JSON body above loses only
        // the value under the secret key.
        row("form body", "mainHttpRequest",
            {{"url", "https://a.example/login"}, {"body", "user=ann&password=pw"}}, "body",
            "user=" + r + "&password=" + r);
        row("JSON header", "mainHttpRequest",
            {{"url", "https://a.example/"}, {"header", "{\"Authorization\":\"Bearer abc\"}"}},
            "header", "{\"Authorization\":\"" + r + "\"}");
        // Headers are judged line by line: Authorization loses its value and Accept keeps it.
        row("raw header", "mainHttpRequest",
            {{"url", "https://a.example/"},
             {"header", "Authorization: Bearer abc\nAccept: text/plain"}},
            "header", "Authorization: " + r + "\nAccept: text/plain");
    }

    void redaction()
    {
        QFETCH(QString, op);
        QFETCH(QVariantMap, args);
        QFETCH(QString, arg);
        QFETCH(QString, shown);
        const kv::ops::Operation *operation = kv::ops::findOperation(op.toStdString());
        QVERIFY(operation);
        QVariantList values;
        // The functions below take the values by position, so the list follows the table's order.
        // An argument the row does not name becomes empty text; the "connection token" row, for
        // example, gives three and leaves the rest to this.
        for (const kv::ops::Arg &a : operation->args) {
            const QString name = QString::fromLatin1(a.name);
            values << (args.contains(name) ? args.value(name) : QVariant(QString()));
        }
        QCOMPARE(standin::redactedArguments(*operation, values).value(arg).toString(), shown);

        // The control plane's list of recent calls.
        standin::recordCall(*operation, values);
        // Each row records another call in the same process, so a limit of one has to return the
        // newest.
        const QJsonArray recent = standin::recentCalls(1);
        QCOMPARE(recent.size(), 1);
        QCOMPARE(recent[0].toObject().value("args").toObject().value(arg).toString(), shown);

        // The log file, created readable by its user only.
        QTemporaryDir dir;
        // A new folder for each row means that the log is created by this call, which makes its
        // permissions meaningful, and holds a single line, which can be parsed as one JSON
        // document.
        const QString path = dir.filePath(QStringLiteral("calls.jsonl"));
        qputenv("KALVENOR_STANDIN_LOG", QFile::encodeName(path));
        standin::logCall(*operation, values);
        qunsetenv("KALVENOR_STANDIN_LOG");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Qt reports the owner's rights a second time as those of the current user. The comparison
        // is exact, so a group or other bit fails it.
        QCOMPARE(file.permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ReadUser | QFileDevice::WriteUser);
        const QJsonObject line = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(line.value("op").toString(), op);
        QCOMPARE(line.value("args").toObject().value(arg).toString(), shown);
    }

    // A log path that cannot be opened (here a directory) is said on stderr, once.
    void unopenableLogIsReported()
    {
        QTemporaryDir dir;
        QTemporaryFile err;
        QVERIFY(dir.isValid() && err.open());
        // Flushed before the switch and again before the switch back, so that buffered text ends
        // up on the side where it was written.
        std::fflush(stderr);
        const int saved = ::dup(STDERR_FILENO);
        QVERIFY(saved >= 0 && ::dup2(err.handle(), STDERR_FILENO) >= 0);
        // No check stands between here and the restoring of stderr, as an early return would leave
        // it pointing at the temporary file.
        qputenv("KALVENOR_STANDIN_LOG", QFile::encodeName(dir.path()));
        const kv::ops::Operation *op = kv::ops::findOperation("mainGetOption");
        standin::logCall(*op, {QStringLiteral("a")});
        standin::logCall(*op, {QStringLiteral("b")});
        qunsetenv("KALVENOR_STANDIN_LOG");
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        // Opened again by name to read from the start: the handle of err shares its file offset
        // with the redirected stderr, which has moved past the message.
        QFile written(err.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().trimmed().split('\n');
        // Splitting empty output also gives one element, so it takes the next check to prove that
        // something was reported.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("cannot open the call log") &&
                     lines[0].contains(QFile::encodeName(dir.path())),
                 lines[0].constData());
    }

    // The table marks every text argument whose name says it holds a secret.
    void secretArgumentsAreMarked()
    {
        QStringList unmarked;
        for (const kv::ops::Operation &op : kv::ops::operations()) {
            for (const kv::ops::Arg &a : op.args) {
                const QString name = QString::fromLatin1(a.name);
                // Optional texts count too; numbers and flags are left out whatever their names.
                const bool text = a.type == kv::ops::Type::Text || a.type == kv::ops::Type::OptText;
                // Any marking other than Plain satisfies the check.
                if (text && standin::looksSecret(name) && a.privacy == kv::ops::Privacy::Plain)
                    unmarked << QString::fromLatin1(op.name) + u'.' + name;
            }
        }
        QCOMPARE(unmarked, QStringList());
    }
};

// No application object is created, so nothing here can rely on an event loop; messages from the
// worker are collected with takeMessages.
QTEST_APPLESS_MAIN(TestStandinDispatch)
#include "test_standin_dispatch.moc"
