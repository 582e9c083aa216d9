// Port forwarding of the simulated peers. The "peer" of every session is this machine, so a
// tunnel rule really relays TCP: while a port-forward session of the peer is up, the stand-in
// listens on 127.0.0.1 at the rule's local port and relays every connection to the rule's
// host and port, which must name this machine too ("localhost", 127.0.0.0/8 or ::1). Nothing
// is ever reached beyond loopback.
//
// The rules are stored with the peer's record ("port_forwards": [[local port, remote host,
// remote port]], in the order they were added). All relay sockets, listeners included, are
// served by one thread of their own, never by the worker that answers calls.
#pragma once

#include <QString>
#include <QUuid>

namespace standin::tunnels {

// Whether host names this machine: "localhost" (any case), 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString &host);

// Adds the rule to the session's peer. A rule whose local port is not 1-65535 or already a
// rule of the peer, whose target is not loopback or not a port, or whose local port cannot
// be listened on is not stored: the answer says why (and the call log has it); "" when it
// was stored. While the session is up, its listener is open when this returns.
QString addRule(const QUuid &session, const QString &peerId, int localPort, const QString &host,
                int remotePort);

// Removes the peer's rule of that local port; its listener is closed when this returns
// (connections that it accepted go on until either side ends them).
void removeRule(const QString &peerId, int localPort);

// A port-forward session of the peer is connected: it listens for the peer's stored rules
// (a busy port is skipped and logged).
void sessionUp(const QUuid &session, const QString &peerId);

// The session ended: its listeners and the connections relayed through them are closed.
void sessionDown(const QUuid &session);

// The local ports the session listens on, for the control plane and tests.
QList<int> listeningPorts(const QUuid &session);

} // namespace standin::tunnels
