// The global event streams of the windows in this process, as the stand-in core keeps them.
// startGlobalEventStream registers a window's stream under its app kind ("main", "cm",
// "remote,3", "file transfer" ...) and the window key of its port (kv_port_window).
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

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

// Posts a global event (a JSON object text) to the global stream of the window that
// owns callPort, the reply port of the operation being answered. False when that window
// has no open global stream.
bool emitToWindowOf(int64_t callPort, const QString &json);

// Posts a global event to every open global stream in this process whose app kind is
// appType; "remote" matches every "remote,<id>". Returns how many streams took it.
int emitToApp(const QString &appType, const QString &json);
// Posts an event to every stream whose app kind is not appType ("remote" matches every
// remote-control window).
int emitToAllBut(const QString &appType, const QString &json);

} // namespace standin
