// The stand-in's tunnels through the core's C interface, as the port-forward page drives
// them: bytes really relayed on loopback, rules stored with the peer, listeners that follow
// the session, and rules that must not be stored.
#include "../support/test_files.h"
#include "core_fixture.h"
#include "kalvenor_core_ops.h"
#include "scenario.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace corefixture;

namespace {

const QByteArray kPeer = "123456789";

// Echoes every connection it accepts on 127.0.0.1, on a thread of its own.
class EchoServer {
public:
    EchoServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client < 0 || m_stop)
                    break;
                char buffer[8192];
                ssize_t n;
                while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
                    if (::send(client, buffer, std::size_t(n), MSG_NOSIGNAL) != n)
                        break;
                }
                ::close(client);
            }
        });
    }
    ~EchoServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A loopback port that nothing listens on now.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// Whether a connection to 127.0.0.1:port is taken.
bool accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(3000);
}

// What comes back for data sent through 127.0.0.1:port, after the sender ended its side.
QByteArray roundTrip(int port, const QByteArray &data)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(data);
    QByteArray back;
    QDeadlineTimer deadline(15000);
    while (back.size() < data.size() && !deadline.hasExpired()) {
        socket.waitForBytesWritten(50);
        if (socket.waitForReadyRead(100) || socket.bytesAvailable() > 0)
            back += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
    }
    return back;
}

} // namespace

class TestStandinPortForward : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Posted> m_pending;
    int64_t m_nextPort = 7000;

    int64_t port() { return ++m_nextPort; }

    bool waitFor(const std::function<bool(const Posted &)> &match)
    {
        QDeadlineTimer deadline(15000);
        for (;;) {
            for (qsizetype i = 0; i < m_pending.size(); ++i) {
                if (match(m_pending[i])) {
                    m_pending.remove(0, i + 1);
                    return true;
                }
            }
            if (deadline.hasExpired())
                return false;
            m_pending.append(takeMessages(1));
        }
    }

    // Whether the reply to an asynchronous call came.
    bool waitReply(int64_t replyPort)
    {
        return waitFor([&](const Posted &p) { return p.port == replyPort; });
    }

    // A connected port-forward session to the peer.
    QUuid open()
    {
        const QUuid id = QUuid::createUuid();
        syncResult(wire_session_add_sync(sessionId(id), text(kPeer), false, false, true, false,
                                         false, text({}), false, text({}), false, nullptr));
        const int64_t stream = port();
        wire_session_start(stream, sessionId(id), text(kPeer));
        const bool connected = waitFor([&](const Posted &p) {
            const QVariantList item = p.message.toList().value(1).toList();
            return p.port == stream && item.value(0).toInt() == 0 &&
                   item.value(1).toString().contains(QStringLiteral("\"peer_info\""));
        });
        return connected ? id : QUuid();
    }

    void close(const QUuid &id)
    {
        const int64_t reply = port();
        wire_session_close(reply, sessionId(id));
        QVERIFY(waitReply(reply));
    }

    void add(const QUuid &id, int local, const QByteArray &host, int remote)
    {
        const int64_t reply = port();
        wire_session_add_port_forward(reply, sessionId(id), local, text(host), remote);
        QVERIFY(waitReply(reply));
    }

    void remove(const QUuid &id, int local)
    {
        const int64_t reply = port();
        wire_session_remove_port_forward(reply, sessionId(id), local);
        QVERIFY(waitReply(reply));
    }

    QJsonArray stored()
    {
        const QString record =
            syncResult(wire_main_get_peer_sync(text(kPeer))).toList().value(0).toString();
        const QJsonObject peer = QJsonDocument::fromJson(record.toUtf8()).object();
        return peer.value(QStringLiteral("port_forwards")).toArray();
    }

    // The reasons of the refused tunnel calls in the call log, oldest first.
    QStringList refusals() const
    {
        QStringList why;
        for (const QByteArray &line :
             testfiles::readFile(m_dir.filePath(QStringLiteral("calls.log"))).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("refused")).toString().contains(u"PortForward") ||
                object.value(QStringLiteral("refused")).toString() == u"listen")
                why.append(object.value(QStringLiteral("why")).toString());
        }
        return why;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KALVENOR_STANDIN_LOG", m_dir.filePath(QStringLiteral("calls.log")).toUtf8());
        standin::reloadScenario();
        store_vesk_post_cobject(&recordPost);
    }

    // A rule to an echo server: its bytes come back through the local port, in order (more
    // than the relay holds at once); the rule is stored as given; after removal the port is
    // closed and the rule gone.
    void echoThroughRule()
    {
        EchoServer echo;
        QVERIFY(echo.port() > 0);
        const QUuid id = open();
        QVERIFY(!id.isNull());
        const int local = freePort();
        add(id, local, "localhost", echo.port());
        QCOMPARE(stored(), (QJsonArray{QJsonArray{local, QStringLiteral("localhost"), echo.port()}}));

        QByteArray data(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(data.data()),
                                      data.size() / 4);
        const QByteArray back = roundTrip(local, data);
        QCOMPARE(back.size(), data.size());
        QVERIFY(back == data);

        remove(id, local);
        QCOMPARE(stored(), QJsonArray());
        QVERIFY(!accepts(local));
        close(id);
    }

    // The listeners follow the session: closed with it, open again for the stored rule when
    // the peer's next port-forward session connects.
    void listenersFollowSession()
    {
        EchoServer echo;
        const int local = freePort();
        QUuid id = open();
        add(id, local, "127.0.0.1", echo.port());
        QVERIFY(accepts(local));
        close(id);
        QVERIFY(!accepts(local));
        QCOMPARE(stored().size(), 1);

        id = open();
        QCOMPARE(roundTrip(local, "again"), QByteArray("again"));

        // A second session of the peer while the first is still up (a tab closed and opened
        // again): the port passes to it and outlives the first.
        const QUuid next = open();
        close(id);
        QCOMPARE(roundTrip(local, "still"), QByteArray("still"));
        remove(next, local);
        QVERIFY(!accepts(local));
        close(next);
    }

    // Rules that are not stored, each with its reason in the call log.
    void refusedRules_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("localPort"); // -1: a free port; -2: a port the test holds
        QTest::addColumn<int>("remotePort");
        QTest::addColumn<QString>("why");
        QTest::newRow("other host") << QByteArray("10.0.0.1") << -1 << 80 << "only this machine";
        QTest::newRow("named host") << QByteArray("example.com") << -1 << 80 << "only this machine";
        QTest::newRow("busy port") << QByteArray("localhost") << -2 << 80 << "busy";
        QTest::newRow("port zero") << QByteArray("localhost") << 0 << 80 << "not a port";
        QTest::newRow("remote zero") << QByteArray("::1") << -1 << 0 << "not a port";
    }

    void refusedRules()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, localPort);
        QFETCH(int, remotePort);
        QFETCH(QString, why);
        QTcpServer holder;
        if (localPort == -1)
            localPort = freePort();
        if (localPort == -2) {
            QVERIFY(holder.listen(QHostAddress::LocalHost));
            localPort = holder.serverPort();
        }
        const QUuid id = open();
        const qsizetype before = refusals().size();
        add(id, localPort, host, remotePort);
        QCOMPARE(stored(), QJsonArray());
        QCOMPARE(refusals().size(), before + 1);
        QVERIFY2(refusals().constLast().contains(why), qPrintable(refusals().constLast()));
        close(id);
    }

    // A second rule on a local port the peer already forwards is refused; the first stays.
    void duplicateLocalPort()
    {
        EchoServer echo;
        const int local = freePort();
        const QUuid id = open();
        add(id, local, "localhost", echo.port());
        add(id, local, "localhost", echo.port() + 1);
        QCOMPARE(stored(), (QJsonArray{QJsonArray{local, QStringLiteral("localhost"), echo.port()}}));
        QVERIFY(refusals().constLast().contains(u"already forwarded"));
        QCOMPARE(roundTrip(local, "first"), QByteArray("first"));
        remove(id, local);
        close(id);
    }
};

QTEST_GUILESS_MAIN(TestStandinPortForward)
#include "test_standin_port_forward.moc"
