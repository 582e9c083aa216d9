// The stand-in core's control plane: what a tool or a test can ask of a running process
// (its windows' global streams, injected events and failures, recent calls), and the
// per-process control socket through which kalvenor-standin-ctl reaches it.
#pragma once

#include "dispatch.h"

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

// Starts this process's control socket once (later calls do nothing); appType names the
// process in the socket's name.
void startControlServer(const QString &appType);

} // namespace standin
