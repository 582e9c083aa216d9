// What a session's terminals (sim_terminal.h) and file-transfer jobs (transfer_jobs.h) need
// of the simulated session they serve: who it is, and a way to post to its stream. The
// session (SimSession, session_sim.h) implements it, so they reach the session without
// depending on how it is driven, and the session can call on them.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace standin {

class ServedSession {
public:
    virtual ~ServedSession() = default;

    virtual QUuid id() const = 0;
    virtual QString peerId() const = 0;
    virtual QJsonObject profile() const = 0; // the peer's scenario description
    // Whether the session reached its peer (its "peer_info" went out).
    virtual bool connected() const = 0;
    // Whether it is a terminal session asked for as administrator.
    virtual bool terminalAdmin() const = 0;

    // Posts an event ("name" included) to the session's stream, in order with its own.
    virtual void postEvent(const QJsonObject &event) = 0;
    // Posts an event at once, from any thread; false when no window took it.
    virtual bool postNow(const QJsonObject &event) = 0;
};

} // namespace standin
