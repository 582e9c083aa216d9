// Local sockets between the processes of one user: the link socket that the main process
// serves, and one control socket per process. Every request and every answer is one JSON
// object on one line. Servers run on a thread of their own with a Qt event loop. Clients use
// non-blocking sockets with a deadline, and ask several servers at once; a stopped or slow
// process costs at most the deadline. Messages that cross to other processes on behalf of
// a call are sent from the messenger thread (runOnMessenger), never from the worker that
// answers the calls.
//
// The sockets live in a directory that only the user can enter, are created user-only, and
// a server answers only peers of the same user.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace standin::ipc {

// <home>/sockets, created with mode 0700; empty when it cannot be made private (not a
// directory, or owned by another user).
QString socketDir();

// The socket through which links reach the main process.
QString linkSocketPath();

// The control socket of process pid, whose first window is of app kind appType.
QString controlSocketPath(qint64 pid, const QString &appType);

struct ControlSocket {
    qint64 pid = 0;
    QString path;
};

// The control sockets in the socket directory; files of processes that no longer exist are
// removed.
QList<ControlSocket> controlSockets();

using RequestHandler = std::function<QJsonObject(const QJsonObject &request)>;

// Serves path with handler, called on the servers' thread for every request. False when
// another live process already serves it or listening failed.
bool serve(const QString &path, RequestHandler handler);

// Whether this process serves path.
bool serves(const QString &path);

// How long a request to another process may take, connection included.
inline constexpr int kRequestTimeoutMs = 1000;

// Sends request to the server at path and waits for its answer; none when the server
// cannot be reached or does not answer in time.
std::optional<QJsonObject> request(const QString &path, const QJsonObject &request,
                                   int timeoutMs = kRequestTimeoutMs);

// Sends request to every server at paths at once and waits for their answers, in the order
// of paths; none for a server that cannot be reached or does not answer in time.
QList<std::optional<QJsonObject>> requestAll(const QStringList &paths, const QJsonObject &request,
                                             int timeoutMs = kRequestTimeoutMs);

// Runs work on the messenger thread, after the work queued before it.
void runOnMessenger(std::function<void()> work);

// Closes every server of this process and stops their thread (also done at exit).
void shutdown();

} // namespace standin::ipc
