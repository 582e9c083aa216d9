// TerminalConnectionManager: one per window, in the window's shared registry. It hands out
// one session object per peer, shared by every terminal tab of that peer, counts its users
// and closes it when the last one lets go. The session is also registered under
// "terminal_" and the peer id.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>

#include <optional>
#include <qcoro/qcorotask.h>

namespace kv {

class FFI;
class WindowContext;

class TerminalConnectionManager : public QObject {
    Q_OBJECT

public:
    explicit TerminalConnectionManager(WindowContext &context);
    ~TerminalConnectionManager() override;

    // The window's manager, made on first use.
    static TerminalConnectionManager &of(WindowContext &context);

    // The peer's session, made and started as a terminal session when there is none or the
    // stored one is closed; counts one more user. The password, flags and token only serve
    // a new session.
    FFI &getConnection(const QString &peerId, const std::optional<QString> &password = {},
                       std::optional<bool> isSharedPassword = {},
                       std::optional<bool> forceRelay = {},
                       const std::optional<QString> &connToken = {});
    // One user fewer; the last one closes the session and removes its registry entry.
    void releaseConnection(const QString &peerId);
    // A session is stored for the peer and is not closed.
    bool hasConnection(const QString &peerId) const;
    int getTerminalCount(const QString &peerId) const;
    // The stored session (also a closed one) or null; never makes one.
    FFI *getExistingConnection(const QString &peerId) const;

    static QString registryTag(const QString &peerId)
    {
        return QStringLiteral("terminal_") + peerId;
    }

private:
    static QCoro::Task<> closeAndFree(QPointer<TerminalConnectionManager> manager, FFI *ffi);

    WindowContext &m_context;
    QMap<QString, std::shared_ptr<FFI>> m_connections;
    QMap<QString, int> m_connectionRefCount;
    // Sessions being closed: they go when their close ends, or with this manager (the
    // window's end), so that none outlives its window.
    std::map<FFI *, std::shared_ptr<FFI>> m_closing;
};

} // namespace kv
