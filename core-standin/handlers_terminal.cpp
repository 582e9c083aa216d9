// Terminal operations of a session: the simulated peer's shells (sim_terminal.h). Every
// answer comes as the session event "terminal_response".
#include "dispatch.h"
#include "session_sim.h"
#include "sim_terminal.h"

namespace standin {

namespace {

QUuid sessionOf(const Call &call)
{
    return call.arg("sessionId").toUuid();
}

// Caps the height before it reaches the simulated shell: 24 rows stay 24, 50000 become 10000. A
// value that is no number gives 0, which is passed on.
int rowsOf(const Call &call)
{
    return int(std::min<uint>(call.arg("rows").toUInt(), 10000));
}

int colsOf(const Call &call)
{
    return int(std::min<uint>(call.arg("cols").toUInt(), 10000));
}

} // namespace

KV_STANDIN_HANDLER(sessionOpenTerminal)
{
    // Opening takes the session object itself, which is null for an unknown id, while input,
    // resize and close below pass only the id. The terminal id ties these calls together within a
    // session.
    openTerminal(findSession(sessionOf(call)), call.arg("terminalId").toInt(), rowsOf(call),
                 colsOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionSendTerminalInput)
{
    terminalInput(sessionOf(call), call.arg("terminalId").toInt(), call.text("data"));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionResizeTerminal)
{
    resizeTerminal(sessionOf(call), call.arg("terminalId").toInt(), rowsOf(call), colsOf(call));
    return Outcome::ok();
}

KV_STANDIN_HANDLER(sessionCloseTerminal)
{
    closeTerminal(sessionOf(call), call.arg("terminalId").toInt());
    return Outcome::ok();
}

} // namespace standin
