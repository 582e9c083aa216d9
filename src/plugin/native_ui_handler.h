// Handles the global "native_ui" events through which the core asks for native views.
#pragma once

#include <QJsonObject>

namespace kv {

class WindowContext;

class NativeUiHandler {
public:
    // Answers whether the event was handled; no native views are offered yet.
    static bool onEvent(WindowContext &context, const QJsonObject &event);
};

} // namespace kv
