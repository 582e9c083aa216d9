// The account-server fixture: an HTTP server on 127.0.0.1 that answers the account
// endpoints from a seed (ServerState), keeps a log of every request, and takes injected
// faults per endpoint. Tests run it in-process on a free port; kalvenor-account-server runs
// it as a program. It is a development fixture: never linked into the program.
//
// Control under /_fixture/ (JSON; the same operations exist as methods):
//   GET    /_fixture/log    the request log: [{"method", "path", "query", "headers", "body"}]
//   DELETE /_fixture/log    empties the log
//   POST   /_fixture/reset  back to the seed: state, log and faults
//   POST   /_fixture/fault  {"path", "method"?, "status"?, "body"?, "delayMs"?, "hang"?,
//                            "total"?, "noCharset"?, "endless"?}: sets a path's fault
//                            ("/api/ab/peer/*" matches by prefix)
//   DELETE /_fixture/fault  clears every fault, or the one of {"path"}
#pragma once

#include "server_state.h"

#include <QAbstractHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace accountserver {

// What an injected fault changes in the answers of one path.
struct Fault {
    QString path;              // exact, or a prefix ending in "*"
    QByteArray method;         // empty: every method
    std::optional<int> status; // with body: answered instead of the endpoint (nothing changes)
    std::optional<QByteArray> body;
    int delayMs = 0;             // the answer leaves this late
    bool hang = false;           // no answer at all
    std::optional<qint64> total; // a false "total" in the answer's object
    bool noCharset = false;      // Content-Type without "; charset=utf-8"
    QByteArray endless;          // "chunked" or "gzip": a 200 whose body never ends

    static std::optional<Fault> fromJson(const QJsonObject &json, QString *error = nullptr);
};

// One logged request; the body is the inflated one.
struct LoggedRequest {
    QByteArray method;
    QString path;
    QString query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QJsonObject toJson() const;
    // A line for a terminal: the Authorization value and secret body members hidden.
    QString printable(int status) const;
};

// A reply body that never ends, sent as HTTP chunks: "[" and then blanks, or a gzip stream
// of zeros (each chunk a few KB that inflate to 1 MiB), for trying a client's bounds.
class EndlessBody {
public:
    explicit EndlessBody(bool gzip);
    // The reply's status line and headers: 200, chunked, gzip when compressed.
    QByteArray head() const;
    // The next chunk, framed.
    QByteArray next();

private:
    bool m_gzip;
    QByteArray m_first;
    QByteArray m_repeated;
    bool m_started = false;
};

class AccountServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit AccountServer(ServerState seedState, QObject *parent = nullptr);

    // Reads a seed file: its state, or none with error set.
    static std::optional<ServerState> readSeed(const QString &path, QString *error);

    // Listens on 127.0.0.1 (port 0: a free one). The port, or 0 when listening failed.
    quint16 start(quint16 port = 0);
    // "http://127.0.0.1:<port>".
    QUrl url() const;

    QList<LoggedRequest> requestLog() const { return m_log; }
    void clearLog() { m_log.clear(); }
    void setFault(const Fault &fault);
    // Clears the fault of path, or every fault when path is empty.
    void clearFaults(const QString &path = {});
    // The seed's state again, an empty log, no faults.
    void reset();

    ServerState &state() { return m_state; }

signals:
    // After a request was answered (or, for a hang, would have been): for the program's
    // printout. status is 0 for a hang.
    void requestServed(const accountserver::LoggedRequest &request, int status);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Reply control(const Request &request);
    const Fault *faultFor(const Request &request) const;

    ServerState m_seedState;
    ServerState m_state;
    QList<LoggedRequest> m_log;
    QList<Fault> m_faults;
    quint16 m_port = 0;
};

} // namespace accountserver
