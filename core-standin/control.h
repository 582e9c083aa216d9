// The stand-in core's control plane: what a tool or a test can ask of a running process
// (its windows' global streams, injected events and failures, recent calls), and the
// per-process control socket through which kalvenor-standin-ctl reaches it. The parts it
// drives are declared where they are kept, below the control plane, and are visible to
// whoever includes this: the streams (events.h), the injected failures
// (injected_failures.h) and the recent calls (call_log.h).
#pragma once

#include "call_log.h"
#include "dispatch.h"
#include "events.h"
#include "injected_failures.h"

#include <QJsonObject>
#include <QString>

namespace standin {

// Hands a link to the main process as the global event "on_url_scheme_received": straight
// to this process's main window when this process serves the link socket (kept until its
// stream opens), otherwise through the link socket.
Outcome passLink(const QString &url);
// Posts the links that arrived before this process's main window opened its stream.
void deliverPendingLinks();

// What the control socket answers to a request ({"cmd": ...}).
QJsonObject handleControlRequest(const QJsonObject &request);

// Starts this process's control socket once (later calls do nothing); appType names the
// process in the socket's name.
void startControlServer(const QString &appType);

} // namespace standin
