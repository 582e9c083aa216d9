// The window's own HTTP client against a server on a thread of its own, which writes as fast
// as the connection takes it: the reply limit over every method and content encoding, the
// redirects within the origin, and the failures of the transport told as themselves.
#include "../bridge/await_task.h"
#include "account_server.h"
#include "app/app.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "utils/gzip.h"
#include "utils/http_service.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

using namespace kv;
using namespace std::chrono_literals;

namespace {

// An HTTP server on 127.0.0.1 whose sockets live on a thread of their own. Each request
// (head and body) is logged, then answered by answer, called on that thread. After
// holdClient(), the window's thread is held busy while an answer comes, as on a loaded
// machine: it takes nothing of the reply until the server has stopped being read for a
// while or has sent kHeldSendCap bytes.
class ThreadedServer : public QThread {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray body;
    };
    using Answer = std::function<void(ThreadedServer &, QTcpSocket *, const Request &)>;

    static constexpr qint64 kHeldSendCap = 64 * 1024 * 1024;

    explicit ThreadedServer(Answer answer) : m_answer(std::move(answer))
    {
        start();
        m_ready.acquire();
    }
    ~ThreadedServer() override
    {
        quit();
        wait();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port.load()); }
    QList<Request> requests() const
    {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }
    qint64 sent() const { return m_sent.load(); }
    // The connections the clients closed.
    int closed() const { return m_closed.load(); }
    void holdClient() { m_holdClient = true; }

    void write(QTcpSocket *socket, const QByteArray &bytes)
    {
        m_sent += socket->write(bytes);
        QMutexLocker lock(&m_mutex);
        m_wrote.wakeAll();
    }
    // Writes next() for ever, as fast as the connection takes it, until the client goes.
    void writeEndless(QTcpSocket *socket, std::function<QByteArray()> next)
    {
        const auto more = [this, socket, next] {
            while (socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 1024 * 1024)
                write(socket, next());
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        m_port = server.serverPort();
        connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    ++m_closed;
                    socket->deleteLater();
                });
                auto pending = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket,
                        [this, socket, pending] { read(socket, *pending); });
            }
        });
        m_ready.release();
        exec();
    }

private:
    void read(QTcpSocket *socket, QByteArray &pending)
    {
        pending += socket->readAll();
        while (true) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = pending.left(end);
            qsizetype length = 0;
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (pending.size() < end + 4 + length)
                return;
            const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
            Request request{requestLine.value(0), requestLine.value(1),
                            pending.mid(end + 4, length)};
            pending.remove(0, end + 4 + length);
            {
                QMutexLocker lock(&m_mutex);
                m_requests.append(request);
            }
            if (m_holdClient) {
                QMetaObject::invokeMethod(
                    qApp, [this] { holdWhileRead(); }, Qt::QueuedConnection);
                m_held.tryAcquire(1, 10000);
            }
            m_answer(*this, socket, request);
        }
    }

    // On the window's thread: returns once no byte went out for 300 ms, past the cap, or
    // after 5 s.
    void holdWhileRead()
    {
        QDeadlineTimer deadline(5s);
        QMutexLocker lock(&m_mutex);
        m_held.release();
        while (m_sent.load() < kHeldSendCap && !deadline.hasExpired() &&
               m_wrote.wait(&m_mutex, QDeadlineTimer(300ms))) {
        }
    }

    Answer m_answer;
    std::atomic<bool> m_holdClient{false};
    QSemaphore m_ready;
    QSemaphore m_held;
    QWaitCondition m_wrote;
    std::atomic<quint16> m_port{0};
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_closed{0};
    mutable QMutex m_mutex;
    QList<Request> m_requests;
};

QByteArray jsonHead(const QByteArray &status, const QByteArray &headers)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + headers + "\r\n";
}

constexpr qint64 kLimit = 1024 * 1024;

} // namespace

class TestHttpService : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<WindowContext> m_context;

    WindowContext &ctx() { return *m_context; }
    // The request's answer, or its failure's message.
    struct Outcome {
        std::optional<HttpResponse> response;
        QString error;
    };
    Outcome send(HttpMethod method, const QString &url,
                 std::optional<QString> body = QStringLiteral("{\"user\":\"demo\"}"))
    {
        try {
            return {testing::await(sendRequest(ctx(), QUrl(url), method, std::nullopt, body)), {}};
        } catch (const HttpError &e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    }

private slots:
    void init()
    {
        m_context = makeWindowContext();
        m_context->setWindowManager(std::make_shared<RecordingWindowManager>());
        m_context->currentDesktopType = DesktopType::main;
        m_context->platformFfi().setPlatform(
            {[] { return QStringLiteral("/tmp"); }, [] { return QStringLiteral("host"); },
             [] { return std::optional<QString>(); }, [] { return QStringLiteral("en_US"); }});
        testing::await(initEnv(*m_context, QStringLiteral("main")));
        httpClient(ctx()).setMaxReplyBytes(kLimit);
        httpClient(ctx()).setTimeout(20s);
    }
    void cleanup() { m_context.reset(); }

    // Whatever the method and however the body comes (announced, endless, chunked, or
    // compressed past the limit), the reply is cut at the limit, at once, also while the
    // window's thread is too busy to take it; what is inside it comes inflated.
    void repliesAreBoundedForEveryMethodAndEncoding_data()
    {
        QTest::addColumn<HttpMethod>("method");
        QTest::addColumn<QByteArray>("shape");
        const QByteArray shapes[] = {"announced length", "endless, no length",
                                     "endless chunks",   "endless gzip of zeros",
                                     "gzip bomb",        "gzip within"};
        for (const HttpMethod method : {HttpMethod::get, HttpMethod::post}) {
            for (const QByteArray &shape : shapes)
                QTest::addRow("%s: %s", qPrintable(httpMethodName(method)), shape.constData())
                    << method << shape;
        }
    }
    void repliesAreBoundedForEveryMethodAndEncoding()
    {
        QFETCH(HttpMethod, method);
        QFETCH(QByteArray, shape);
        const QByteArray inside = "{\"a\":\"" + QByteArray(kLimit / 2, 'x') + "\"}";
        ThreadedServer server([shape, inside](ThreadedServer &server, QTcpSocket *socket,
                                              const ThreadedServer::Request &) {
            const QByteArray blanks(64 * 1024, ' ');
            if (shape == "announced length") {
                server.write(socket, jsonHead("200 OK", "Content-Length: 1000000000000\r\n"));
                server.writeEndless(socket, [blanks] { return blanks; });
            } else if (shape == "endless, no length") {
                server.write(socket, jsonHead("200 OK", "Connection: close\r\n"));
                server.writeEndless(socket, [blanks] { return blanks; });
            } else if (shape == "endless chunks" || shape == "endless gzip of zeros") {
                auto body = std::make_shared<accountserver::EndlessBody>(shape.contains("gzip"));
                server.write(socket, body->head());
                server.writeEndless(socket, [body] { return body->next(); });
            } else {
                const QByteArray packed =
                    gzipCompress(shape == "gzip bomb" ? QByteArray(8 * kLimit, '\0') : inside);
                server.write(socket,
                             jsonHead("200 OK", "Content-Encoding: gzip\r\nContent-Length: " +
                                                    QByteArray::number(packed.size()) + "\r\n") +
                                 packed);
            }
        });
        server.holdClient();
        QElapsedTimer took;
        took.start();
        const Outcome outcome = send(method, server.url() + "/api/login");
        if (shape == "gzip within") {
            QVERIFY2(outcome.response, qPrintable(outcome.error));
            QCOMPARE(outcome.response->body, inside);
            QVERIFY(!outcome.response->headers.contains("content-encoding"));
        } else {
            QCOMPARE(outcome.error,
                     QStringLiteral("The server's reply is too large (more than 1 MB)"));
        }
        QVERIFY2(took.elapsed() < 10000, qPrintable(QString::number(took.elapsed())));
        // Taken no further than the limit, the read-ahead and the connection's buffers:
        // megabytes, never what the sender would send while the window's thread is held.
        QVERIFY2(server.sent() < ThreadedServer::kHeldSendCap,
                 qPrintable(QString::number(server.sent())));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests().first().method, httpMethodName(method).toUpper().toLatin1());
        // A reply cut off while it comes ends its connection: nothing reads on from a sender
        // that goes on. (A whole one, the bomb's, may keep it for the next request.)
        if (shape != "gzip within" && shape != "gzip bomb")
            QTRY_COMPARE_WITH_TIMEOUT(server.closed(), 1, 5000);
    }

    // A chain of redirects within the origin is followed, one request for each hop: 307 and
    // 308 keep the method and the body, 303 (and 302 after a POST) go on as a GET without
    // it. The sixth hop is refused.
    void redirectChainsAreFollowedOnce_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("followedAs");
        for (int hops = 1; hops <= 6; ++hops)
            QTest::addRow("%d x 307", hops) << hops << 307 << QByteArray("POST");
        QTest::newRow("3 x 308") << 3 << 308 << QByteArray("POST");
        QTest::newRow("2 x 303") << 2 << 303 << QByteArray("GET");
        QTest::newRow("2 x 302") << 2 << 302 << QByteArray("GET");
    }
    void redirectChainsAreFollowedOnce()
    {
        QFETCH(int, hops);
        QFETCH(int, status);
        QFETCH(QByteArray, followedAs);
        ThreadedServer server([hops, status](ThreadedServer &server, QTcpSocket *socket,
                                             const ThreadedServer::Request &request) {
            const int hop = request.path.mid(request.path.lastIndexOf('/') + 1).toInt();
            if (hop < hops)
                server.write(socket, "HTTP/1.1 " + QByteArray::number(status) +
                                         " Moved\r\nLocation: /hop/" + QByteArray::number(hop + 1) +
                                         "\r\nContent-Length: 0\r\n\r\n");
            else
                server.write(socket, jsonHead("200 OK", "Content-Length: 8\r\n") + "{\"ok\":1}");
        });
        const Outcome outcome = send(HttpMethod::post, server.url() + "/hop/0");
        const QList<ThreadedServer::Request> requests = server.requests();
        const int followed = std::min(hops, HttpClient::kMaxRedirects);
        QCOMPARE(requests.size(), followed + 1);
        for (int hop = 0; hop <= followed; ++hop) {
            QCOMPARE(requests[hop].path, "/hop/" + QByteArray::number(hop));
            QCOMPARE(requests[hop].method, hop == 0 ? QByteArray("POST") : followedAs);
            QCOMPARE(requests[hop].body, hop == 0 || followedAs == "POST"
                                             ? QByteArray("{\"user\":\"demo\"}")
                                             : QByteArray());
        }
        if (hops > HttpClient::kMaxRedirects) {
            QCOMPARE(outcome.error,
                     QStringLiteral("The server redirected the request more than 5 times"));
        } else {
            QVERIFY2(outcome.response, qPrintable(outcome.error));
            QCOMPARE(outcome.response->statusCode, 200);
            QCOMPARE(outcome.response->body, QByteArray("{\"ok\":1}"));
        }
    }

    // A reply that did not come whole fails with what went wrong, also after its status
    // line, and is never read as the answer; one that came whole is an answer, whatever
    // its status.
    void transportErrorsAreToldAsThemselves_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");    // of the answer, when one is expected
        QTest::addColumn<QString>("error"); // else the failure's message (texts split by "|")
        const QByteArray packed = gzipCompress("{\"ok\":1}");
        const auto gzipped = [](const QByteArray &body) {
            return jsonHead("200 OK", "Content-Encoding: gzip\r\nContent-Length: " +
                                          QByteArray::number(body.size()) + "\r\n") +
                   body;
        };
        QTest::newRow("body cut short")
            << jsonHead("200 OK", "Content-Length: 100\r\n") + "{\"ok\":1}" << 0
            << "Connection closed";
        // The connection's end, or the error status, may reach the client first.
        QTest::newRow("error status, body cut short")
            << jsonHead("404 Not Found", "Content-Length: 100\r\n") + "{\"ok\":1}" << 0
            << "Connection closed|The server's reply was cut short (8 of 100 bytes)";
        // A gzip header, then a deflate block of a type that does not exist.
        QTest::newRow("broken gzip") << gzipped(QByteArray::fromHex("1f8b08000000000002ffff00"))
                                     << 0 << "The server's compressed reply cannot be read";
        QTest::newRow("gzip cut short") << gzipped(packed.left(packed.size() - 6)) << 0
                                        << "The server's compressed reply ends early";
        // The toolkit reads a chunk-size line that is not a number as the last chunk: the
        // compressed body then fails as cut short, never as the answer.
        const QByteArray half = packed.left(packed.size() / 2);
        QTest::newRow("gzip, chunk size not a number")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                          "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n") +
                   QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\nzz\r\n" +
                   packed.mid(half.size()) + "\r\n0\r\n\r\n"
            << 0 << "The server's compressed reply ends early";
        QTest::newRow("unknown encoding")
            << jsonHead("200 OK", "Content-Encoding: br\r\nContent-Length: 2\r\n") + "{}" << 0
            << "The server's reply is in an encoding that is not read (br)";
        QTest::newRow("file: redirect")
            << QByteArray("HTTP/1.1 307 Moved\r\nLocation: file:///etc/passwd\r\n"
                          "Content-Length: 0\r\n\r\n")
            << 0
            << "The server redirected the request to a \"file:\" address, which is not "
               "followed";
        QTest::newRow("data: redirect")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: data:application/json,{}\r\n"
                          "Content-Length: 0\r\n\r\n")
            << 0
            << "The server redirected the request to a \"data:\" address, which is not "
               "followed";
        QTest::newRow("whole 500")
            << jsonHead("500 Internal Server Error", "Content-Length: 8\r\n") + "{\"ok\":1}" << 500
            << "";
        QTest::newRow("whole 401")
            << jsonHead("401 Unauthorized", "Content-Length: 8\r\n") + "{\"ok\":1}" << 401 << "";
        QTest::newRow("whole gzip 404")
            << QByteArray(gzipped(packed)).replace("200 OK", "404 No") << 404 << "";
    }
    void transportErrorsAreToldAsThemselves()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QStringList errors = error.split(u'|');
        ThreadedServer server(
            [reply](ThreadedServer &server, QTcpSocket *socket, const ThreadedServer::Request &) {
                server.write(socket, reply);
                socket->disconnectFromHost();
            });
        for (const HttpMethod method : {HttpMethod::get, HttpMethod::post}) {
            const Outcome outcome = send(method, server.url() + "/api/currentUser");
            QVERIFY2(errors.contains(outcome.error), qPrintable(outcome.error));
            if (status != 0) {
                QVERIFY(outcome.response);
                QCOMPARE(outcome.response->statusCode, status);
                QCOMPARE(outcome.response->body, QByteArray("{\"ok\":1}"));
            }
        }
    }
};

QTEST_MAIN(TestHttpService)
#include "test_http_service.moc"
