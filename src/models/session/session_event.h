// A session's event as it is read on the thread that receives it from the core, before it
// reaches the window: its JSON text parsed, and a terminal's output decoded, so that the GUI
// thread only hands them on.
#pragma once

#include "bridge/event_to_ui.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kv {

struct PreparedSessionEvent {
    EventToUI item;
    // For an event other than "close": its JSON object, or why its text is none (the
    // parser's error, or "not an object").
    QJsonObject object;
    bool isObject = false;
    QString parseError;
    // The output of a terminal's "data" event whose data is base64 in the plain padded form.
    std::optional<QByteArray> terminalOutput;
};

// Safe on any thread: reads nothing but the item.
PreparedSessionEvent prepareSessionEvent(EventToUI item);

} // namespace kv
