/*
 * Relays TCP connections from loopback ports to loopback targets, as the stored rules of a peer
 * ask. The public functions keep the stored rules and the table of sessions that are up, and hand
 * the socket work to one relay thread through Relay::run, which waits for the result. While it
 * runs, that thread alone owns the listeners and pipes: in each round it polls them, moves bytes,
 * drops dead pipes and then runs the queued commands. The session table has its own mutex, which
 * commands take too, so a caller must let go of it before it waits on the relay.
 */
#include "port_forward.h"

#include "call_log.h"
#include "state.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace standin::tunnels {

namespace {

// Bytes held per direction before a side is read no more (back-pressure).
constexpr std::size_t kBufferCap = 256 * 1024;

// Literal data only: nothing to destroy at exit while the worker still runs.
constexpr QLatin1String kForwards("port_forwards");

// A listening socket on 127.0.0.1:port, or -1 with errno set.
int listenOn(int port)
{
    // Non-blocking, because the relay accepts in a loop until the call fails; a blocking listener
    // would hang the one thread that serves every connection.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Lets the port be bound again while old connections of an earlier listener still linger in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        // close may overwrite errno, and the callers turn it into the reason they report.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The loopback addresses a target host stands for, in the order they are tried.
std::vector<QHostAddress> targetsOf(const QString &host)
{
    // Both families are given because a server may listen on only one of them; IPv4 is tried
    // first.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    // Takes an IPv6 address in URL form as well: "[::1]" has 5 characters, and the middle 3 give
    // "::1".
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']'))
        bare = bare.mid(1, bare.size() - 2);
    QHostAddress address;
    // setAddress parses address literals only and looks no name up, so any host name but localhost
    // ends here with an empty list, which callers take as a refusal.
    if (!address.setAddress(bare) || !address.isLoopback())
        return {};
    return {address};
}

// Starts a non-blocking connection to address:port; -1 when it failed at once.
int connectTo(const QHostAddress &address, int port)
{
    // Set by toIPv4Address when the address can be expressed as IPv4; it picks the socket family
    // and the address structure below.
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    const int fd =
        ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result;
    if (v4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(port));
        a.sin_addr.s_addr = htonl(ipv4);
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(quint16(port));
        // These 16 bytes are in network order already, so they are copied without the conversion
        // that the IPv4 address needs.
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        std::memcpy(&a.sin6_addr, ipv6.c, 16);
        result = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. Whether the target really
    // accepts shows later, when poll reports the socket and serve asks for SO_ERROR.
    if (result != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain record: destroying it does not close fd, so an entry must leave the list through
// closeListeners.
struct Listener {
    int fd = -1;
    QUuid session;
    int localPort = 0;
    // Kept as text and turned into addresses for each accepted connection, so a changed host
    // counts from the next connection on.
    QString host;
    int remotePort = 0;
};

// One relayed connection: the accepted client and the connection to the target.
struct Pipe {
    QUuid session;
    // Both descriptors belong to the pipe, but nothing closes them on destruction: reap does it
    // once dead is set. That also makes it harmless to move a pipe into the list.
    int client = -1;
    int target = -1;
    // True until the target has answered; no bytes are read from the client before that.
    bool connecting = true;
    std::vector<QHostAddress> candidates; // addresses still to try
    int remotePort = 0;
    // Each is named after the side its bytes still have to go to: toTarget holds what was read
    // from the client.
    QByteArray toTarget, toClient;
    bool clientEof = false, targetEof = false;
    bool targetShut = false, clientShut = false;
    bool dead = false;
};

// The relay thread: polls every listener and relayed socket; other threads hand it work as
// commands and wait for them where the caller relies on the result.
class Relay {
public:
    static Relay &instance()
    {
        static Relay *relay = new Relay; // lives for the whole process
        return *relay;
    }

    // Runs command on the relay thread and waits until it ran (not at all once the relay
    // stopped at exit).
    void run(std::function<void(Relay &)> command)
    {
        // Must not be called from the relay thread itself, which would then wait for a command
        // that only it can run.
        if (m_stopped)
            return;
        std::mutex done;
        std::condition_variable cv;
        bool finished = false;
        post([&](Relay &r) {
            command(r);
            // Held across the notification: the waiter cannot return, and so destroy the mutex and
            // condition variable on its stack, until this side is done with them.
            std::lock_guard lock(done);
            finished = true;
            cv.notify_all();
        });
        std::unique_lock lock(done);
        cv.wait(lock, [&] { return finished; });
    }

    // Called on the relay thread only.
    void addListener(Listener listener) { m_listeners.push_back(std::move(listener)); }
    void closeListeners(const std::function<bool(const Listener &)> &which)
    {
        for (auto it = m_listeners.begin(); it != m_listeners.end();) {
            if (which(*it)) {
                ::close(it->fd);
                it = m_listeners.erase(it);
            } else {
                ++it;
            }
        }
    }
    void closePipes(const QUuid &session)
    {
        // Marks first and lets reap close, so that sockets and list entries go together. It runs
        // as a command, after the round's poll results have been used up.
        for (Pipe &pipe : m_pipes) {
            if (pipe.session == session)
                pipe.dead = true;
        }
        reap();
    }
    QList<int> ports(const QUuid &session) const
    {
        QList<int> list;
        for (const Listener &l : m_listeners) {
            if (l.session == session)
                list.append(l.localPort);
        }
        return list;
    }
    Listener *listenerOn(int port)
    {
        for (Listener &l : m_listeners) {
            if (l.localPort == port)
                return &l;
        }
        return nullptr;
    }
    bool listening(int port) const
    {
        for (const Listener &l : m_listeners) {
            if (l.localPort == port)
                return true;
        }
        return false;
    }

private:
    Relay()
    {
        int fds[2];
        // Both ends are non-blocking: the reader drains until nothing is left, and a writer never
        // hangs on a full pipe. A byte that does not fit is not missed, since those already in the
        // pipe wake the poll anyway.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_wakeRead = fds[0];
            m_wakeWrite = fds[1];
        }
        // Started after the wake pipe is set up, because the loop reads that descriptor without a
        // lock.
        m_thread = std::thread([this] { loop(); });
        std::atexit([] { instance().stop(); });
    }

    void post(std::function<void(Relay &)> command)
    {
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        // Written after the command is queued. The other way round, the relay could take the byte,
        // find no command and go back to sleep with the command left waiting.
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeWrite, &byte, 1);
    }

    void stop()
    {
        // The exchange lets only the first caller go on, and from here run turns new commands
        // away.
        if (m_stopped.exchange(true))
            return;
        // Goes through post directly, as run already refuses. Setting the flag on the relay thread
        // also wakes its poll, which has no timeout.
        post([](Relay &r) { r.m_stopping = true; });
        if (m_thread.joinable())
            m_thread.join();
        // With the thread joined nobody else uses the lists, so they can be cleared from this
        // thread.
        closeListeners([](const Listener &) { return true; });
        for (Pipe &pipe : m_pipes)
            pipe.dead = true;
        reap();
    }

    void runCommands()
    {
        char sink[64];
        // The pipe is drained before the queue is taken. A command posted in between is either
        // taken below or leaves its byte for the next round; at worst that round finds nothing to
        // do.
        while (::read(m_wakeRead, sink, sizeof sink) > 0) {
        }
        std::deque<std::function<void(Relay &)>> commands;
        {
            std::lock_guard lock(m_mutex);
            // Swapped out so that the commands run without the mutex, and other threads can go on
            // posting meanwhile.
            commands.swap(m_commands);
        }
        for (auto &command : commands)
            command(*this);
    }

    void loop()
    {
        // Rebuilt every round in step with roles: entry i of one describes entry i of the other.
        // Index 0 is the wake pipe, so the serving loop starts at 1.
        std::vector<pollfd> fds;
        // What each polled descriptor is: a listener, or a pipe's client or target side.
        struct Slot {
            Listener *listener = nullptr;
            Pipe *pipe = nullptr;
            bool clientSide = false;
        };
        std::vector<Slot> roles;
        while (!m_stopping) {
            fds.clear();
            roles.clear();
            fds.push_back({m_wakeRead, POLLIN, 0});
            roles.push_back({});
            for (Listener &l : m_listeners) {
                fds.push_back({l.fd, POLLIN, 0});
                roles.push_back({&l, nullptr, false});
            }
            for (Pipe &p : m_pipes) {
                short client = 0;
                short target = 0;
                // While connecting, the client is polled for no events, yet poll still reports
                // errors and hang-ups, which is how serve learns that the client left.
                if (p.connecting) {
                    target = POLLOUT;
                } else {
                    // A full buffer stops reading from its source, so a fast sender is slowed down
                    // by TCP instead of filling memory. Writing is asked for only with bytes
                    // waiting, as poll would otherwise return at once every time.
                    if (!p.clientEof && p.toTarget.size() < qsizetype(kBufferCap))
                        client |= POLLIN;
                    if (!p.toClient.isEmpty())
                        client |= POLLOUT;
                    if (!p.targetEof && p.toClient.size() < qsizetype(kBufferCap))
                        target |= POLLIN;
                    if (!p.toTarget.isEmpty())
                        target |= POLLOUT;
                }
                fds.push_back({p.client, client, 0});
                roles.push_back({nullptr, &p, true});
                fds.push_back({p.target, target, 0});
                roles.push_back({nullptr, &p, false});
            }
            // A signal is no reason to stop: the round then finds no events and polls again.
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
                break;
            // Relay first, while the roles still point at live listeners and pipes; the
            // commands may close them.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                if (roles[i].listener)
                    accept(*roles[i].listener);
                else
                    serve(*roles[i].pipe, roles[i].clientSide, fds[i].revents);
            }
            // Pipes are only marked dead while the results are handled, because later entries of
            // roles may still point at them. Here those pointers are no longer used.
            reap();
            if (fds[0].revents != 0)
                runCommands();
        }
    }

    void accept(const Listener &listener)
    {
        // Takes every waiting connection until accept4 fails, normally because none is left. New
        // pipes join the poll in the next round.
        for (;;) {
            const int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            Pipe pipe;
            pipe.session = listener.session;
            pipe.client = client;
            pipe.candidates = targetsOf(listener.host);
            pipe.remotePort = listener.remotePort;
            // Fails when no address could even be tried; the pipe is not in the list yet, so the
            // client is closed here.
            if (!connectNext(pipe)) {
                ::close(client);
                continue;
            }
            m_pipes.push_back(std::move(pipe));
        }
    }

    // Starts a connection to the next candidate address; false when none is left.
    static bool connectNext(Pipe &pipe)
    {
        while (!pipe.candidates.empty()) {
            const QHostAddress address = pipe.candidates.front();
            pipe.candidates.erase(pipe.candidates.begin());
            const int fd = connectTo(address, pipe.remotePort);
            if (fd >= 0) {
                // The refused socket is closed only when a new one takes its place. If no address
                // is left it stays in the pipe, and reap closes it.
                if (pipe.target >= 0)
                    ::close(pipe.target);
                pipe.target = fd;
                pipe.connecting = true;
                return true;
            }
        }
        return false;
    }

    static bool flush(int fd, QByteArray &buffer)
    {
        while (!buffer.isEmpty()) {
            // MSG_NOSIGNAL makes a vanished receiver an error of this call; otherwise SIGPIPE
            // would by default end the process.
            const ssize_t n = ::send(fd, buffer.constData(), std::size_t(buffer.size()), MSG_NOSIGNAL);
            // A full socket counts as success: the rest stays in the buffer, and the loop asks for
            // POLLOUT while it is not empty.
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            buffer.remove(0, qsizetype(n));
        }
        return true;
    }

    // Reads what fd has; false on an error. eof is set at the end of its stream.
    static bool fill(int fd, QByteArray &buffer, bool &eof)
    {
        char chunk[16384];
        // Checked before each read, so the buffer can pass the cap by almost one chunk: 262143
        // bytes held plus 16384 read make 278527.
        while (buffer.size() < qsizetype(kBufferCap)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, qsizetype(n));
                continue;
            }
            if (n == 0) {
                eof = true;
                return true;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        return true;
    }

    static void serve(Pipe &p, bool clientSide, short revents)
    {
        // The other side may have been served earlier in the same round and have ended the pipe.
        if (p.dead)
            return;
        if (clientSide && p.connecting) {
            // The client went before the target answered.
            p.dead = (revents & (POLLERR | POLLHUP)) != 0;
            return;
        }
        if (!clientSide && p.connecting) {
            // A failed connect also makes the socket writable, so only SO_ERROR tells the two
            // outcomes apart.
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(p.target, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0 || (revents & (POLLERR | POLLHUP)) != 0) {
                // Refused there: the next address of the host, else the client is let go.
                p.dead = !connectNext(p);
                return;
            }
            p.connecting = false;
            return;
        }
        // Seen from the side that woke up: in collects what it sends, out holds what still waits
        // to be sent to it.
        const int fd = clientSide ? p.client : p.target;
        QByteArray &in = clientSide ? p.toTarget : p.toClient;
        QByteArray &out = clientSide ? p.toClient : p.toTarget;
        bool &eof = clientSide ? p.clientEof : p.targetEof;
        // Hang-ups and errors are read too: recv hands over the bytes that came before them, then
        // the end of the stream or the error.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !eof) {
            if (!fill(fd, in, eof)) {
                p.dead = true;
                return;
            }
        }
        if ((revents & POLLOUT) != 0 && !flush(fd, out)) {
            p.dead = true;
            return;
        }
        // Pass what came on to the other side at once, and its end once all of it went.
        const int other = clientSide ? p.target : p.client;
        if (!flush(other, in)) {
            p.dead = true;
            return;
        }
        bool &otherShut = clientSide ? p.targetShut : p.clientShut;
        if (eof && in.isEmpty() && !otherShut) {
            ::shutdown(other, SHUT_WR);
            otherShut = true;
        }
        // One side ending is not enough: a client that has finished sending may still be waiting
        // for the answer.
        if (p.clientEof && p.targetEof && p.toClient.isEmpty() && p.toTarget.isEmpty())
            p.dead = true;
    }

    void reap()
    {
        for (auto it = m_pipes.begin(); it != m_pipes.end();) {
            if (it->dead) {
                ::close(it->client);
                if (it->target >= 0)
                    ::close(it->target);
                it = m_pipes.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Guards the queued commands only. The lists below need no lock, as they are touched on the
    // relay thread, or after it has been joined.
    std::mutex m_mutex;
    std::deque<std::function<void(Relay &)>> m_commands;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    bool m_stopping = false; // relay thread only
    std::atomic<bool> m_stopped{false};
    // Lists rather than vectors, because the loop keeps pointers to entries while accept adds new
    // pipes; adding to a list moves nothing.
    std::list<Listener> m_listeners;
    std::list<Pipe> m_pipes;
    std::thread m_thread;
};

// Sessions that are up, by id, with their peer. Made once and never destroyed: the relay
// thread and the worker may read them while statics go at exit.
struct UpSessions {
    // Never hold this while waiting in Relay::run: a command that calls upPeer needs it, and both
    // threads would wait forever.
    std::mutex mutex;
    std::map<QUuid, QString> peers;
};

UpSessions &upSessions()
{
    static auto *up = new UpSessions;
    return *up;
}

bool isUp(const QUuid &session)
{
    UpSessions &up = upSessions();
    std::lock_guard lock(up.mutex);
    return up.peers.count(session) != 0;
}

void logRefusal(const QString &what, int localPort, const QString &host, int remotePort,
                const QString &why)
{
    QJsonObject line{{QStringLiteral("refused"), what},
                     {QStringLiteral("localPort"), localPort},
                     {QStringLiteral("why"), why}};
    // A null host means that there is no target to report, as when a rule to remove was not found.
    if (!host.isNull()) {
        line.insert(QStringLiteral("remoteHost"), redactedText(host));
        line.insert(QStringLiteral("remotePort"), remotePort);
    }
    logLine(line);
}

struct Rule {
    int localPort = 0;
    QString host;
    int remotePort = 0;
};

QList<Rule> storedRules(const QString &peerId)
{
    return State::instance().read([&](const StateData &d) {
        QList<Rule> rules;
        // A peer without a record or without rules gives an empty list, since each conversion
        // falls back to an empty value.
        const QJsonArray list =
            d.peers.value(peerId).toObject().value(kForwards).toArray();
        for (const QJsonValue &v : list) {
            const QJsonArray triple = v.toArray();
            rules.append({triple.at(0).toInt(), triple.at(1).toString(), triple.at(2).toInt()});
        }
        return rules;
    });
}

// The peer of a session that is up, "" when it is not.
QString upPeer(const QUuid &session)
{
    UpSessions &up = upSessions();
    std::lock_guard lock(up.mutex);
    auto it = up.peers.find(session);
    return it == up.peers.end() ? QString() : it->second;
}

// Listens for a rule on the relay thread; "" or why not. A listener that another session of
// the same peer still holds for the rule (a tab closed and opened again, the old session not
// yet gone) passes to this one.
QString listenFor(const QUuid &session, const QString &peerId, const Rule &rule)
{
    QString why;
    Relay::instance().run([&](Relay &r) {
        // Taking over the open socket avoids binding a port that is still in use. With session X
        // holding 8080 and Y of the same peer coming up, the listener becomes Y's, and X going
        // down later leaves it open. Connections already accepted stay with X.
        if (Listener *held = r.listenerOn(rule.localPort);
            held && held->session != session && upPeer(held->session) == peerId) {
            held->session = session;
            held->host = rule.host;
            held->remotePort = rule.remotePort;
            return;
        }
        // Reached when this session or another peer's holds the port; the message can then name
        // the cause better than a failed bind.
        if (r.listening(rule.localPort)) {
            why = QStringLiteral("local port %1 is already forwarded").arg(rule.localPort);
            return;
        }
        const int fd = listenOn(rule.localPort);
        if (fd < 0) {
            why = QStringLiteral("local port %1 is busy: %2")
                      .arg(rule.localPort)
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        r.addListener({fd, session, rule.localPort, rule.host, rule.remotePort});
    });
    return why;
}

// Whether the port can be listened on now (tried and let go at once).
QString tryPort(int port)
{
    QString why;
    // Runs on the relay thread so that the look at its listeners and the trial bind cannot mix
    // with another command.
    Relay::instance().run([&](Relay &r) {
        if (r.listening(port)) {
            why = QStringLiteral("local port %1 is already forwarded").arg(port);
            return;
        }
        const int fd = listenOn(port);
        if (fd < 0)
            why = QStringLiteral("local port %1 is busy: %2")
                      .arg(port)
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        else
            ::close(fd);
    });
    return why;
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    return !targetsOf(host).empty();
}

QString addRule(const QUuid &session, const QString &peerId, int localPort, const QString &host,
                int remotePort)
{
    // The first check that fails gives the reason. The range checks must come before any socket is
    // made, because the port is cut to 16 bits there: 65537 would quietly become 1.
    QString why;
    if (localPort < 1 || localPort > 65535)
        why = QStringLiteral("local port %1 is not a port to listen on").arg(localPort);
    else if (remotePort < 1 || remotePort > 65535)
        why = QStringLiteral("remote port %1 is not a port").arg(remotePort);
    else if (!isLoopbackHost(host))
        why = QStringLiteral("only this machine can be reached: localhost, 127.0.0.0/8 or ::1");
    else {
        for (const Rule &rule : storedRules(peerId)) {
            if (rule.localPort == localPort)
                why = QStringLiteral("local port %1 is already forwarded").arg(localPort);
        }
    }
    const Rule rule{localPort, host, remotePort};
    // With the session down no listener is kept; the port is only tried, and sessionUp opens it
    // later from the stored rule.
    if (why.isEmpty())
        why = isUp(session) ? listenFor(session, peerId, rule) : tryPort(localPort);
    if (!why.isEmpty()) {
        logRefusal(QStringLiteral("sessionAddPortForward"), localPort, host, remotePort, why);
        return why;
    }
    // Stored last, so a rule whose port could not be opened leaves no trace in the state. The
    // objects are copies, hence the list goes back into the peer and the peer back into the state.
    State::instance().write([&](StateData &d) {
        QJsonObject peer = d.peers.value(peerId).toObject();
        QJsonArray list = peer.value(kForwards).toArray();
        list.append(QJsonArray{localPort, host, remotePort});
        peer.insert(kForwards, list);
        d.peers.insert(peerId, peer);
    });
    return {};
}

void removeRule(const QString &peerId, int localPort)
{
    const bool removed = State::instance().write([&](StateData &d) {
        QJsonObject peer = d.peers.value(peerId).toObject();
        QJsonArray list = peer.value(kForwards).toArray();
        bool found = false;
        // Goes backwards so that removing an entry does not shift those still to be checked; every
        // entry with the port goes.
        for (qsizetype i = list.size() - 1; i >= 0; --i) {
            if (list.at(i).toArray().at(0).toInt() == localPort) {
                list.removeAt(i);
                found = true;
            }
        }
        if (found) {
            peer.insert(kForwards, list);
            d.peers.insert(peerId, peer);
        }
        return found;
    });
    if (!removed) {
        logRefusal(QStringLiteral("sessionRemovePortForward"), localPort, QString(), 0,
                   QStringLiteral("no rule for local port %1").arg(localPort));
        return;
    }
    // The listener of that rule, whichever of the peer's sessions opened it.
    std::vector<QUuid> sessions;
    {
        UpSessions &up = upSessions();
        std::lock_guard lock(up.mutex);
        for (const auto &[id, peer] : up.peers) {
            if (peer == peerId)
                sessions.push_back(id);
        }
    }
    // The ids were copied out above so that the table's mutex is free while this waits. Only
    // listeners close here; pipes already accepted run on.
    Relay::instance().run([&](Relay &r) {
        r.closeListeners([&](const Listener &l) {
            return l.localPort == localPort &&
                   std::find(sessions.begin(), sessions.end(), l.session) != sessions.end();
        });
    });
}

void sessionUp(const QUuid &session, const QString &peerId)
{
    {
        UpSessions &up = upSessions();
        std::lock_guard lock(up.mutex);
        // Registered before the listeners open, so that listenFor can tell the peer of a session
        // holding a port.
        if (!up.peers.emplace(session, peerId).second)
            return; // a reconnect: its listeners are open already
    }
    for (const Rule &rule : storedRules(peerId)) {
        // Each rule stands alone: one busy port is logged and the next rule is still tried.
        const QString why = listenFor(session, peerId, rule);
        if (!why.isEmpty())
            logRefusal(QStringLiteral("listen"), rule.localPort, rule.host, rule.remotePort, why);
    }
}

void sessionDown(const QUuid &session)
{
    {
        UpSessions &up = upSessions();
        std::lock_guard lock(up.mutex);
        // An unknown session, or one already taken down, has nothing left to close.
        if (up.peers.erase(session) == 0)
            return;
    }
    // One command does both, so no connection can be accepted for the session between closing its
    // listeners and closing its pipes.
    Relay::instance().run([&](Relay &r) {
        r.closeListeners([&](const Listener &l) { return l.session == session; });
        r.closePipes(session);
    });
}

QList<int> listeningPorts(const QUuid &session)
{
    QList<int> ports;
    // Asked on the relay thread, which owns the list, so the answer reflects all commands queued
    // before it.
    Relay::instance().run([&](Relay &r) { ports = r.ports(session); });
    return ports;
}

} // namespace standin::tunnels
