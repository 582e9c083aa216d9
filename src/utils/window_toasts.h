// What the models ask of their window's toasts. The view layer implements it
// (common/widgets/toast.h) and the window's context registers that implementation in its
// shared registry; the models' tests register a recording fake instead.
#pragma once

#include <QString>

#include <chrono>

namespace kv {

class WindowContext;

class WindowToasts {
public:
    virtual ~WindowToasts() = default;
    // A toast of the usual look and duration.
    virtual void showToast(const QString &text) = 0;
    // The same toast with its text in red (a failure).
    virtual void showRedTextToast(const QString &text) = 0;
    // A toast the core asked for: an empty text is the loading toast, an error is red.
    virtual void showCoreToast(const QString &text, bool error,
                               std::chrono::milliseconds duration) = 0;
};

// The window's toasts; when none is registered, toasts that show nothing.
WindowToasts &windowToasts(WindowContext &context);

} // namespace kv
