/*
 * Lets the terminals of a window context share one FFI session per peer, with a count of its
 * users. getConnection() starts a session or joins the open one, and each call is to be paired
 * with a releaseConnection(). The last release takes the session out of the maps and the registry
 * and parks it in m_closing, which owns it while closeAndFree() waits for the close to finish.
 */
#include "models/terminal/terminal_connection_manager.h"

#include "models/session/model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

namespace kv {

TerminalConnectionManager::TerminalConnectionManager(WindowContext &context) : m_context(context) {}

TerminalConnectionManager::~TerminalConnectionManager() = default;

// The manager comes as a QPointer because it may be destroyed while the close is awaited. The FFI
// comes as a plain pointer, since its entry in m_closing holds the reference until it is erased
// here.
QCoro::Task<> TerminalConnectionManager::closeAndFree(QPointer<TerminalConnectionManager> manager,
                                                      FFI *ffi)
{
    co_await ffi->close();
    if (manager)
        manager->m_closing.erase(ffi);
}

TerminalConnectionManager &TerminalConnectionManager::of(WindowContext &context)
{
    if (auto *manager = context.registry().find<TerminalConnectionManager>())
        return *manager;
    return context.registry().put(std::make_shared<TerminalConnectionManager>(context), {}, true);
}

// The password, relay and token arguments count only when a session is started; a call that joins
// an open one ignores them.
FFI &TerminalConnectionManager::getConnection(const QString &peerId,
                                              const std::optional<QString> &password,
                                              std::optional<bool> isSharedPassword,
                                              std::optional<bool> forceRelay,
                                              const std::optional<QString> &connToken)
{
    const std::shared_ptr<FFI> existing = m_connections.value(peerId);
    // A session that has closed is treated like a missing one, so a caller is never handed a dead
    // session.
    if (!existing || existing->closed()) {
        debugPrint(QStringLiteral(
                       "[TerminalConnectionManager] Creating new terminal connection for peer ") +
                   peerId);
        auto ffi = std::make_shared<FFI>(m_context);
        SessionStartOptions options;
        options.password = password.value_or(QString());
        options.isSharedPassword = isSharedPassword.value_or(false);
        options.forceRelay = forceRelay.value_or(false);
        options.connToken = connToken;
        options.isTerminal = true;
        ffi->start(peerId, options);
        m_connections.insert(peerId, ffi);
        m_connectionRefCount.insert(peerId, 1);
        m_context.registry().put(ffi, registryTag(peerId));
        debugPrint(QStringLiteral(
                       "[TerminalConnectionManager] New connection created. Total connections: ") +
                   QString::number(m_connections.size()));
        return *ffi;
    }
    // With one user the count goes from 1 to 2; the next release brings it back to 1, and the one
    // after that closes the session.
    const int count = m_connectionRefCount.value(peerId, 0) + 1;
    m_connectionRefCount.insert(peerId, count);
    debugPrint(QStringLiteral("[TerminalConnectionManager] Reusing existing connection for peer ") +
               peerId + QStringLiteral(". Reference count: ") + QString::number(count));
    return *existing;
}

void TerminalConnectionManager::releaseConnection(const QString &peerId)
{
    const int count = m_connectionRefCount.value(peerId, 0);
    debugPrint(QStringLiteral("[TerminalConnectionManager] Releasing connection for peer ") +
               peerId + QStringLiteral(". Current ref count: ") + QString::number(count));
    if (count > 1) {
        m_connectionRefCount.insert(peerId, count - 1);
        debugPrint(
            QStringLiteral("[TerminalConnectionManager] Connection still in use. New ref count: ") +
            QString::number(count - 1));
        return;
    }
    // This copy keeps the session alive while the map and the registry let go of it below.
    const std::shared_ptr<FFI> ffi = m_connections.value(peerId);
    if (!ffi)
        return;
    debugPrint(QStringLiteral("[TerminalConnectionManager] Closing connection for peer ") + peerId +
               QStringLiteral(" (last reference)"));
    // The peer is forgotten before the close starts, so a getConnection() during the close starts
    // a fresh session.
    m_connections.remove(peerId);
    m_connectionRefCount.remove(peerId);
    m_context.registry().remove<FFI>(registryTag(peerId));
    // Keyed by the session, not the peer, so that two sessions of one peer can be closing at once.
    m_closing.emplace(ffi.get(), ffi);
    startTask(closeAndFree(this, ffi.get()),
              QStringLiteral("[TerminalConnectionManager] close failed: "));
}

bool TerminalConnectionManager::hasConnection(const QString &peerId) const
{
    const std::shared_ptr<FFI> ffi = m_connections.value(peerId);
    return ffi && !ffi->closed();
}

int TerminalConnectionManager::getTerminalCount(const QString &peerId) const
{
    return m_connectionRefCount.value(peerId, 0);
}

// Null for an unknown peer. Unlike hasConnection(), this does not check for closure, so the
// session may be a closed one; the caller gets no share in its ownership and adds nothing to the
// count.
FFI *TerminalConnectionManager::getExistingConnection(const QString &peerId) const
{
    return m_connections.value(peerId).get();
}

} // namespace kv
