// Tunnel operations of a session: the rules are stored with the session's peer and relayed
// on loopback (port_forward.h). A rule that cannot be added (a port taken, a host that
// cannot be reached) fails the call with the reason, which the call log keeps too; a removal
// of an unknown rule is only logged.
// There is no RDP client on this platform: a new RDP connection is only logged.
#include "call_log.h"
#include "dispatch.h"
#include "port_forward.h"
#include "session_sim.h"

#include <QJsonObject>

namespace standin {

namespace {

std::shared_ptr<SimSession> sessionFor(const Call &call)
{
    return findSession(call.arg("sessionId").toUuid());
}

void logUnknownSession(const Call &call)
{
    logLine({{QStringLiteral("refused"), QString::fromLatin1(call.op.name)},
             {QStringLiteral("why"), QStringLiteral("no such session")}});
}

} // namespace

KV_STANDIN_HANDLER(sessionAddPortForward)
{
    auto session = sessionFor(call);
    if (!session) {
        logUnknownSession(call);
        return Outcome::ok();
    }
    const QString why =
        tunnels::addRule(session->id(), session->peerId(), call.arg("localPort").toInt(),
                         call.text("remoteHost"), call.arg("remotePort").toInt());
    if (!why.isEmpty())
        return Outcome::error(QStringLiteral("refused"), why);
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionRemovePortForward)
{
    auto session = sessionFor(call);
    if (!session) {
        logUnknownSession(call);
        return Outcome::ok();
    }
    tunnels::removeRule(session->peerId(), call.arg("localPort").toInt());
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionNewRdp)
{
    logLine({{QStringLiteral("note"), QStringLiteral("sessionNewRdp")},
             {QStringLiteral("why"), QStringLiteral("no RDP client on this platform")}});
    return Outcome::ok();
}

} // namespace standin
