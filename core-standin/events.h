// The global event streams of the windows in this process, as the stand-in core keeps them.
// startGlobalEventStream registers a window's stream under its app kind ("main", "cm",
// "remote,3", "file transfer" ...) and the window key of its port (kv_port_window).
#pragma once

#include <QString>

#include <cstdint>

namespace standin {

// Posts a global event (a JSON object text) to the global stream of the window that
// owns callPort, the reply port of the operation being answered. False when that window
// has no open global stream.
bool emitToWindowOf(int64_t callPort, const QString &json);

// Posts a global event to every open global stream in this process whose app kind is
// appType; "remote" matches every "remote,<id>". Returns how many streams took it.
int emitToApp(const QString &appType, const QString &json);

} // namespace standin
