// The stand-in's terminals through the core's C interface: the scripted shell, output in
// whole-character chunks, the back pressure of the window's queue, shells kept over a
// reconnection, and the administrator login of a terminal session.
#include "core_fixture.h"
#include "kalvenor_core_ops.h"
#include "scenario.h"
#include "sim_terminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <functional>

using namespace corefixture;

namespace {

QJsonObject eventOf(const Posted &posted)
{
    const QVariantList item = posted.message.toList().value(1).toList();
    if (item.value(0).toInt() != 0)
        return {};
    return QJsonDocument::fromJson(item.value(1).toString().toUtf8()).object();
}

} // namespace

class TestStandinTerminals : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QList<Posted> m_pending;
    int64_t m_nextPort = 7000;
    QByteArray m_output; // decoded "data" of the terminal being watched

    int64_t port() { return ++m_nextPort; }

    // The next event of the stream that matches (waits up to 15 s); "data" events of
    // terminal id on the way are appended to m_output.
    QJsonObject waitEvent(int64_t stream, int terminalId,
                          const std::function<bool(const QJsonObject &)> &match,
                          int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (!m_pending.isEmpty()) {
                const Posted posted = m_pending.takeFirst();
                if (posted.port != stream)
                    continue;
                const QJsonObject event = eventOf(posted);
                if (event.value("name").toString() == u"terminal_response" && event.value("type").toString() == u"data" &&
                    event.value("terminal_id").toInt() == terminalId)
                    m_output += QByteArray::fromBase64(event.value("data").toString().toLatin1());
                if (match(event))
                    return event;
            }
            if (deadline.hasExpired())
                return {};
            // Sleeps until the core posts something (or the deadline passes).
            const qint64 left = std::max<qint64>(deadline.remainingTime(), 0);
            m_pending.append(takeMessages(1, std::chrono::milliseconds(left)));
        }
    }

    bool waitOutput(int64_t stream, int terminalId, const QByteArray &text)
    {
        waitEvent(stream, terminalId, [&](const QJsonObject &) { return m_output.contains(text); });
        return m_output.contains(text);
    }

    static bool isResponse(const QJsonObject &event, const char *type, int terminalId)
    {
        return event.value("name").toString() == u"terminal_response" &&
               event.value("type").toString() == QLatin1String(type) &&
               event.value("terminal_id").toInt() == terminalId;
    }

    // A terminal session to peer that reached its peer.
    std::pair<QUuid, int64_t> connect(const QByteArray &peer)
    {
        const QUuid id = QUuid::createUuid();
        syncResult(wire_session_add_sync(sessionId(id), text(peer), false, false, false, false,
                                         true, text({}), false, text({}), false, nullptr));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text(peer));
        waitEvent(stream, 0, [](const QJsonObject &e) { return e.value("name").toString() == u"peer_info"; });
        return {id, stream};
    }

    QJsonObject open(const QUuid &id, int64_t stream, int terminalId)
    {
        m_output.clear();
        wire_session_open_terminal(port(), sessionId(id), terminalId, 24, 80);
        return waitEvent(stream, terminalId,
                         [&](const QJsonObject &e) { return isResponse(e, "opened", terminalId); });
    }

    void type(const QUuid &id, int terminalId, const QByteArray &utf8)
    {
        wire_session_send_terminal_input(port(), sessionId(id), terminalId, text(utf8));
    }

    void closeSession(const QUuid &id, int64_t stream)
    {
        wire_session_close(port(), sessionId(id));
        waitEvent(
            stream, 0, [](const QJsonObject &) { return false; }, 300);
        m_pending.clear();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KALVENOR_STANDIN_HOME", m_dir.path().toUtf8());
        const QString scenario = m_dir.filePath(QStringLiteral("scenario.json"));
        QFile file(scenario);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"remotes": {"*": {"hostname": "box", "username": "ann"},
                      "555": {"terminalAdmin": {"username": "root", "password": "s3cret"}}}})");
        file.close();
        qputenv("KALVENOR_STANDIN_SCENARIO", scenario.toUtf8());
        standin::reloadScenario();
        store_vesk_post_cobject(&recordPost);
    }

    void utf8Cut_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("final");
        QTest::addColumn<int>("cut");
        const QByteArray emoji = "ab\xF0\x9F\x98\x80"; // a, b, U+1F600
        QTest::newRow("ascii within the limit") << QByteArray("abc") << 8 << false << 3;
        QTest::newRow("ascii at the limit") << QByteArray("abcdef") << 4 << false << 4;
        QTest::newRow("limit inside a character") << emoji << 4 << false << 2;
        QTest::newRow("limit after a character") << emoji << 6 << false << 6;
        QTest::newRow("incomplete end is held") << emoji.left(5) << 8 << false << 2;
        QTest::newRow("incomplete end goes when final") << emoji.left(5) << 8 << true << 5;
        QTest::newRow("two-byte character cut") << QByteArray("x\xC3\xA9") << 2 << false << 1;
        QTest::newRow("continuation bytes only")
            << QByteArray("\x80\x80\x80\x80\x80") << 3 << false << 3;
    }

    void utf8Cut()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, limit);
        QFETCH(bool, final);
        QFETCH(int, cut);
        QCOMPARE(int(standin::utf8Cut(data, limit, final)), cut);
    }

    // The scripted shell: its prompt, echo with a variable, the size after a resize, a flood
    // in few chunks of at most 64 KiB each, and exit with a code.
    void scriptedShell()
    {
        const auto [id, stream] = connect("123456789");
        const QJsonObject opened = open(id, stream, 1);
        QCOMPARE(opened.value("success").toBool(), true);
        QVERIFY(!opened.contains("persistent_sessions"));
        QVERIFY(waitOutput(stream, 1, "ann@box"));

        type(id, 1, "NAME=w\xC3\xB6rld\r");
        type(id, 1, "echo hi $NAME\r");
        QVERIFY(waitOutput(stream, 1, "hi w\xC3\xB6rld\r\n"));
        wire_session_resize_terminal(port(), sessionId(id), 1, 30, 100);
        type(id, 1, "size\r");
        QVERIFY(waitOutput(stream, 1, "100x30\r\n"));

        m_output.clear();
        int events = 0;
        qsizetype largest = 0;
        type(id, 1, "flood 300K\r");
        waitEvent(stream, 1, [&](const QJsonObject &e) {
            if (isResponse(e, "data", 1)) {
                ++events;
                largest = std::max(
                    largest, QByteArray::fromBase64(e.value("data").toString().toLatin1()).size());
            }
            return m_output.contains("flood 00003840") && m_output.endsWith("$ ");
        });
        QVERIFY(m_output.contains("flood 00003840"));
        QVERIFY(largest <= standin::kTerminalChunkBytes);
        QVERIFY2(events < 20, qPrintable(QString::number(events)));

        type(id, 1, "exit 3\r");
        const QJsonObject closed =
            waitEvent(stream, 1, [](const QJsonObject &e) { return isResponse(e, "closed", 1); });
        QCOMPARE(closed.value("exit_code").toInt(), 3);
        closeSession(id, stream);
    }

    // While about 4 MiB of output wait in the window's queue (their markers not yet run by
    // this thread's event loop), the shell makes no more; once the queue drains it goes on.
    void backPressure()
    {
        const auto [id, stream] = connect("123456789");
        open(id, stream, 1);
        type(id, 1, "flood 12M\r");
        qint64 posted = 0;
        auto count = [&](const QJsonObject &e) {
            if (isResponse(e, "data", 1))
                posted += e.value("data").toString().size();
            return false;
        };
        // The shell fills the queue up to the limit (however slowly a loaded machine runs
        // it), then stops: 300 ms go by without output, and what came stays at the limit.
        const qint64 nearLimit = standin::kTerminalBacklogLimit - 128 * 1024;
        waitEvent(stream, 1, [&](const QJsonObject &e) { return count(e) || posted >= nearLimit; },
                  60000);
        QDeadlineTimer settling(60000);
        for (qint64 before = -1; posted != before && !settling.hasExpired();) {
            before = posted;
            waitEvent(stream, 1, count, 300);
        }
        QVERIFY2(posted >= nearLimit && posted <= standin::kTerminalBacklogLimit + 128 * 1024,
                 qPrintable(QString::number(posted)));

        QDeadlineTimer deadline(60000);
        while (!m_output.endsWith("$ ") && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            waitEvent(stream, 1, count, 20);
        }
        QVERIFY(m_output.endsWith("$ "));
        QVERIFY(m_output.size() >= 12 * 1024 * 1024);
        closeSession(id, stream);
        QCoreApplication::processEvents();
    }

    // With "terminal-persistent" on, the shells outlive their session; the next session's
    // first "opened" lists them and a kept shell still has its variable. Without it, they end.
    void keptShells()
    {
        const QByteArray peer = "777000111";
        auto [id, stream] = connect(peer);
        wire_session_toggle_option(port(), sessionId(id), text("terminal-persistent"));
        open(id, stream, 1);
        open(id, stream, 2);
        type(id, 2, "V=kept\r");
        QVERIFY(waitOutput(stream, 2, "V=kept\r\n"));
        closeSession(id, stream);
        QCOMPARE(standin::keptTerminalIds(QString::fromLatin1(peer)), (QList<int>{1, 2}));

        std::tie(id, stream) = connect(peer);
        const QJsonObject first = open(id, stream, 1);
        QCOMPARE(first.value("persistent_sessions").toArray(), (QJsonArray{1, 2}));
        QVERIFY(!open(id, stream, 2).contains("persistent_sessions"));
        type(id, 2, "echo [$V]\r");
        QVERIFY(waitOutput(stream, 2, "[kept]\r\n"));

        // Switched off, the session's shells end with it.
        wire_session_toggle_option(port(), sessionId(id), text("terminal-persistent"));
        closeSession(id, stream);
        QCOMPARE(standin::keptTerminalIds(QString::fromLatin1(peer)), QList<int>());
    }

    // An administrator terminal asks for the account before the peer's information; a wrong
    // one is asked again; the shell says it is simulated.
    void administratorLogin()
    {
        // The core keeps the value itself: the process's environment, which the threads
        // that start shells read, is never written.
        syncResult(wire_main_set_env(text("IS_TERMINAL_ADMIN"), text("Y")));
        QVERIFY(!qEnvironmentVariableIsSet("IS_TERMINAL_ADMIN"));
        QCOMPARE(
            syncResult(wire_main_get_env(text("IS_TERMINAL_ADMIN"))).toList().value(0).toString(),
            QStringLiteral("Y"));
        const QUuid id = QUuid::createUuid();
        syncResult(wire_session_add_sync(sessionId(id), text("555"), false, false, false, false,
                                         true, text({}), false, text({}), false, nullptr));
        syncResult(wire_main_set_env(text("IS_TERMINAL_ADMIN"), text({})));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text("555"));
        auto boxOrInfo = [](const QJsonObject &e) {
            return e.value("name").toString() == u"msgbox" || e.value("name").toString() == u"peer_info";
        };
        QJsonObject event = waitEvent(stream, 0, boxOrInfo);
        QCOMPARE(event.value("type").toString(), QStringLiteral("terminal-admin-login"));
        wire_session_login(port(), sessionId(id), text("root"), text("wrong"), text({}), false);
        event = waitEvent(stream, 0, boxOrInfo);
        QCOMPARE(event.value("type").toString(), QStringLiteral("terminal-admin-login-password"));
        wire_session_login(port(), sessionId(id), text("root"), text("s3cret"), text({}), false);
        QCOMPARE(waitEvent(stream, 0, boxOrInfo).value("name").toString(),
                 QStringLiteral("peer_info"));
        open(id, stream, 1);
        QVERIFY(waitOutput(stream, 1, "$ "));
        QVERIFY(m_output.contains("Administrator terminal: simulated. Nothing here runs elevated"));
        closeSession(id, stream);

        // A terminal window started while the setting was on opens an administrator's
        // session, although the setting was taken back before the session was added.
        const int64_t window = int64_t(77) << 32;
        syncResult(wire_main_set_env(text("IS_TERMINAL_ADMIN"), text("Y")));
        wire_start_global_event_stream(window | 1, text("terminal"));
        syncResult(wire_main_set_env(text("IS_TERMINAL_ADMIN"), text({})));
        const QUuid later = QUuid::createUuid();
        syncResult(wire_session_add_sync(sessionId(later), text("555"), false, false, false, false,
                                         true, text({}), false, text({}), false, nullptr));
        wire_session_start(window | 2, sessionId(later), text("555"));
        QCOMPARE(waitEvent(window | 2, 0, boxOrInfo).value("type").toString(),
                 QStringLiteral("terminal-admin-login"));
        closeSession(later, window | 2);
    }
};

QTEST_GUILESS_MAIN(TestStandinTerminals)
#include "test_standin_terminals.moc"
