/*
 * Lets processes on one machine exchange JSON objects over Unix sockets, one object per line each
 * way. serve() puts its listening sockets on one shared Qt thread, where each line is decoded,
 * given to the handler and answered in turn. The client side, requestAll(), uses plain
 * non-blocking sockets and poll(), so it needs no event loop. The thread and the served paths sit
 * in one record behind a mutex; the first serve() starts the thread, and after shutdown() no new
 * one is started.
 */
#include "ipc.h"

#include "paths.h"
#include "serial_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace standin::ipc {

namespace {

// A request line longer than this is refused and its connection dropped.
constexpr qint64 kMaxLine = 1 << 20;

int connectTo(const QString &path);

// Compact JSON holds no raw line break, as one inside a string is written as an escape, so the
// added newline marks the end of the message without doubt.
QByteArray encode(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> decode(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    // Valid JSON that is not an object, such as a list, is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool peerIsThisUser(const QLocalSocket *socket)
{
#ifdef SO_PEERCRED
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, so the other side cannot choose them. If they cannot
    // be read, the connection counts as foreign.
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == geteuid();
#else
    (void)socket;
    return true; // the directory's and the socket's modes keep other users out
#endif
}

// Answers the requests of one connection, one line after another.
void attend(QLocalSocket *socket, const RequestHandler &handler)
{
    if (!peerIsThisUser(socket)) {
        socket->abort();
        // Needed here because the handler that deletes a socket on disconnection is connected only
        // further down.
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The handler is copied into the lambda, since the reference ends with this call while the
    // connection lives on.
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, handler] {
        // One signal may bring several lines, or only part of one; a part stays buffered until the
        // rest arrives.
        while (socket->canReadLine()) {
            const std::optional<QJsonObject> request = decode(socket->readLine().trimmed());
            const QJsonObject answer =
                request
                    ? handler(*request)
                    : QJsonObject{{QStringLiteral("ok"), false},
                                  {QStringLiteral("error"), QStringLiteral("not a JSON object")}};
            socket->write(encode(answer));
        }
        // The loop has taken all complete lines, so what is left is one unfinished line. Beyond
        // 1048576 bytes it is given up, which bounds the memory a connection can take.
        if (socket->bytesAvailable() > kMaxLine)
            socket->abort();
    });
}

// The thread on which every server of this process runs.
class ServerThread : public QThread {
public:
    ServerThread()
    {
        m_context = new QObject;
        // Moved before the thread starts, so that work queued to the context, and the servers
        // created as its children, belong to this thread.
        m_context->moveToThread(this);
        start();
    }

    // Runs work on this thread and waits for it.
    bool call(const std::function<bool()> &work)
    {
        // A blocking queued call from the thread to itself would wait for ever, so the work is run
        // directly.
        if (QThread::currentThread() == this)
            return work();
        bool result = false;
        // The caller blocks until the work is done, which is why the lambda may refer to its local
        // variables. Work queued before exec() is reached waits for the event loop.
        QMetaObject::invokeMethod(
            m_context, [&] { result = work(); }, Qt::BlockingQueuedConnection);
        return result;
    }

    QObject *context() const { return m_context; }

protected:
    void run() override
    {
        // Returns after quit(). The context is deleted here because its child servers must be
        // destroyed on the thread they live in.
        exec();
        delete m_context; // closes the servers, which removes their socket files
    }

private:
    QObject *m_context;
};

// The mutex guards the other three members. Once set, stopped stays set.
struct Servers {
    std::mutex mutex;
    ServerThread *thread = nullptr;
    bool stopped = false;
    std::set<QString> paths; // served by this process
};

Servers &servers()
{
    static Servers *s = new Servers; // lives for the whole process
    return *s;
}

// Registered with both Qt and the C library. Whichever runs first ends the thread; the second call
// finds none and returns.
void stopAtExit()
{
    shutdown();
}

ServerThread *serverThread()
{
    // A Qt event loop needs the application object; a process without one has no servers.
    if (!QCoreApplication::instance())
        return nullptr;
    Servers &s = servers();
    std::lock_guard lock(s.mutex);
    if (s.stopped)
        return nullptr;
    if (!s.thread) {
        s.thread = new ServerThread;
        // The thread must end before the application object and Qt's statics go away.
        qAddPostRoutine(stopAtExit);
        std::atexit(stopAtExit);
    }
    return s.thread;
}

// Replaces each run of other characters by one underscore, so "file - transfer" becomes
// "file_transfer". A slash cannot get through and lead the path out of the socket directory.
QString safeName(const QString &appType)
{
    static const auto *unsafe = new QRegularExpression(QStringLiteral("[^A-Za-z0-9]+"));
    return QString(appType).replace(*unsafe, QStringLiteral("_"));
}

bool processExists(qint64 pid)
{
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but may not be signalled by this user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

QString socketDir()
{
    const QString dir = homeDir() + QStringLiteral("/sockets");
    return makePrivateDir(dir) ? dir : QString();
}

QString linkSocketPath()
{
    const QString dir = socketDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/links.sock");
}

QString controlSocketPath(qint64 pid, const QString &appType)
{
    const QString dir = socketDir();
    if (dir.isEmpty())
        return {};
    // Process 4711 of type "main" gets "ctl-4711-main.sock". controlSockets() reads the process id
    // back from this form, so its pattern must change along with it.
    return dir + QStringLiteral("/ctl-%1-%2.sock").arg(pid).arg(safeName(appType));
}

QList<ControlSocket> controlSockets()
{
    static const auto *name = new QRegularExpression(QStringLiteral("^ctl-(\\d+)-.*\\.sock$"));
    QList<ControlSocket> found;
    const QString dir = socketDir();
    if (dir.isEmpty())
        return found;
    // QDir lists sockets as system files, so without that filter they would be missing.
    const QStringList files = QDir(dir).entryList(QDir::System | QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QRegularExpressionMatch match = name->match(file);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        const QString path = dir + u'/' + file;
        if (!processExists(pid)) {
            QFile::remove(path); // left behind by a process that ended without closing it
            continue;
        }
        found.append({pid, path});
    }
    return found;
}

bool serve(const QString &path, RequestHandler handler)
{
    ServerThread *thread = serverThread();
    if (path.isEmpty() || !thread)
        return false;
    // A live server of another process keeps the socket; only a stale file is replaced.
    if (const int probe = connectTo(path); probe >= 0) {
        ::close(probe);
        // A path that this process already serves accepts the probe too, so serving it a second
        // time also fails.
        return false;
    }
    return thread->call([&] {
        Servers &s = servers();
        // A leftover file would make listen() fail, as the address would be in use.
        QLocalServer::removeServer(path);
        auto *server = new QLocalServer(thread->context());
        // Must come before listen(), which creates the socket file with these access rights.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server->listen(path)) {
            qWarning("kalvenor stand-in: cannot listen on %s: %s", qPrintable(path),
                     qPrintable(server->errorString()));
            delete server;
            return false;
        }
        QObject::connect(server, &QLocalServer::newConnection, server, [server, handler] {
            while (QLocalSocket *socket = server->nextPendingConnection())
                attend(socket, handler);
        });
        std::lock_guard lock(s.mutex);
        s.paths.insert(path);
        return true;
    });
}

bool serves(const QString &path)
{
    Servers &s = servers();
    std::lock_guard lock(s.mutex);
    return s.paths.count(path) > 0;
}

namespace {

// One request on its way: a non-blocking socket, what is left to write, what was read.
struct Exchange {
    int fd = -1;
    QByteArray out;
    QByteArray in;
    bool reading = false;
    // Set on an answer and on failure alike; only answer tells the two apart.
    bool done = false;
    std::optional<QJsonObject> answer;
};

int connectTo(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    // The length must leave room for the closing zero, which the zeroed address already holds.
    if (native.isEmpty() || std::size_t(native.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A local connection is made at once or refused (a full backlog too): it never waits.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Advances one exchange after poll() reported events for it.
void advance(Exchange &x, short events)
{
    if (!x.reading && (events & (POLLOUT | POLLERR | POLLHUP))) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::send(x.fd, x.out.constData(), std::size_t(x.out.size()), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                x.done = true;
            return;
        }
        // A send may take only part of the line. The rest stays for the next round, and reading
        // begins once nothing is left.
        x.out.remove(0, n);
        x.reading = x.out.isEmpty();
        return;
    }
    // A hang-up is read as well, because an answer may still be waiting in the buffer.
    if (x.reading && (events & (POLLIN | POLLERR | POLLHUP))) {
        char buffer[4096];
        const ssize_t n = ::recv(x.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                x.done = true;
            return;
        }
        if (n == 0) {
            x.done = true; // closed without an answer
            return;
        }
        x.in.append(buffer, n);
        const qsizetype end = x.in.indexOf('\n');
        if (end >= 0) {
            // Only the first line counts. If it does not decode, the exchange is over without an
            // answer.
            x.answer = decode(x.in.left(end).trimmed());
            x.done = true;
        } else if (x.in.size() > kMaxLine) {
            x.done = true;
        }
    }
}

} // namespace

QList<std::optional<QJsonObject>> requestAll(const QStringList &paths, const QJsonObject &request,
                                             int timeoutMs)
{
    const QByteArray line = encode(request);
    // Sized once and not grown later, so the pointers kept in owners stay valid.
    std::vector<Exchange> exchanges(std::size_t(paths.size()));
    for (qsizetype i = 0; i < paths.size(); ++i) {
        Exchange &x = exchanges[std::size_t(i)];
        x.fd = connectTo(paths[i]);
        x.out = line;
        x.done = x.fd < 0;
    }
    // One deadline covers all the exchanges together: ten silent peers cost one timeout, not ten.
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Rebuilt in each round, since finished exchanges drop out and the others change from
        // writing to reading.
        std::vector<pollfd> polled;
        std::vector<Exchange *> owners;
        for (Exchange &x : exchanges) {
            if (x.done)
                continue;
            polled.push_back({x.fd, short(x.reading ? POLLIN : POLLOUT), 0});
            owners.push_back(&x);
        }
        if (polled.empty() || deadline.hasExpired())
            break;
        const int ready =
            ::poll(polled.data(), nfds_t(polled.size()), int(deadline.remainingTime()));
        // After an interruption every revents is still 0, so the loop below does nothing and the
        // next round polls again.
        if (ready < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].revents)
                advance(*owners[i], polled[i].revents);
        }
    }
    QList<std::optional<QJsonObject>> answers;
    for (Exchange &x : exchanges) {
        if (x.fd >= 0)
            ::close(x.fd);
        // Answers keep the order of the paths, with an empty one for each peer that failed or was
        // too late.
        answers.append(std::move(x.answer));
    }
    return answers;
}

std::optional<QJsonObject> request(const QString &path, const QJsonObject &request, int timeoutMs)
{
    if (path.isEmpty())
        return std::nullopt;
    return requestAll({path}, request, timeoutMs).value(0);
}

// The messenger speaks to other processes for the handlers, so that the worker never waits
// on another process.
void runOnMessenger(std::function<void()> work)
{
    static auto *messenger = new SerialQueue; // lives for the whole process
    messenger->push(std::move(work));
}

void shutdown()
{
    Servers &s = servers();
    ServerThread *thread = nullptr;
    {
        std::lock_guard lock(s.mutex);
        s.stopped = true;
        s.paths.clear();
        // The thread is taken out under the lock but awaited after its release: work still running
        // there may need the same mutex to record its path, and waiting with it held would block
        // both sides.
        std::swap(thread, s.thread);
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace standin::ipc
