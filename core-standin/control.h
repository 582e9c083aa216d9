// The stand-in core's control plane: what a tool or a test can ask of a running process
// (its windows' global streams, injected events and failures, recent calls), and the
// per-process control socket through which kalvenor-standin-ctl reaches it.
#pragma once

#include "dispatch.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace standin {

// One window's global event stream.
struct GlobalStream {
    int32_t window = 0; // the window key of its port
    QString app;        // the app kind it was opened with
    int64_t port = 0;
};

// Whether a stream of app kind streamApp is meant by appType; "remote" means every
// remote-control window ("remote,<id>").
bool appKindMatches(const QString &streamApp, const QString &appType);

// Registers (or replaces) the global stream of the window that owns port.
void registerGlobalStream(int64_t port, const QString &appType);
QList<GlobalStream> globalStreams();

// Queues message, a whole reply record ([0, text] for an event, [1, code, message, details]
// for an error record ...), for every selected stream; returns how many were selected.
int postToStreams(const std::function<bool(const GlobalStream &)> &select, const QVariant &message);
// The same for the stream of one window; false when that window has none.
bool emitToWindow(int32_t window, const QVariant &message);
// Posts an event to every stream whose app kind is not appType ("remote" matches every
// remote-control window).
int emitToAllBut(const QString &appType, const QString &json);

// Injected failures. A failure makes an operation answer, instead of running its handler:
// "error" an error record (a synchronous one: the flag false), "flag_false" the same,
// "wrong_kind" a value of another kind than its result type. They come from the scenario's
// "failures" object ({"mainGetOption": "error", ...}) and from run-time injection, which
// wins over it.
std::optional<Outcome> injectedFailure(const Call &call);
// Injects mode for op at run time; "none" clears it (the scenario's too). False for an
// unknown mode.
bool injectFailure(kv::ops::Op op, const QString &mode);
// Forgets every run-time injection; the scenario's failures apply again.
void clearFailures();

// Remembers a call for the control plane (a bounded ring; secrets redacted).
void recordCall(const kv::ops::Operation &op, const QVariantList &args);
// The last limit calls, oldest first: {"seq", "op", "args"}.
QJsonArray recentCalls(int limit);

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
