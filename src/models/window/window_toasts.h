// What the models ask of their window's toasts. The view layer implements it
// (views/dialogs/toast.h) and every window's start registers that implementation in its
// shared registry; the models' tests register a recording fake instead.
#pragma once

#include "utils/shared_registry.h"

#include <QColor>
#include <QString>

#include <chrono>

namespace kv {

class WindowToasts {
public:
    virtual ~WindowToasts() = default;
    // A toast of the usual look and duration.
    virtual void showToast(const QString &text) = 0;
    // The same toast with its text in the given colour.
    virtual void showColoredTextToast(const QString &text, const QColor &color) = 0;
    // The same toast with its text in red (a failure).
    void showRedTextToast(const QString &text) { showColoredTextToast(text, QColor(Qt::red)); }
    // A toast the core asked for: an empty text is the loading toast, an error is red.
    virtual void showCoreToast(const QString &text, bool error,
                               std::chrono::milliseconds duration) = 0;
};

// The toasts in the window's registry; when none are registered, toasts that show nothing.
inline WindowToasts &windowToasts(const SharedRegistry &registry)
{
    class NoToasts : public WindowToasts {
    public:
        void showToast(const QString &) override {}
        void showColoredTextToast(const QString &, const QColor &) override {}
        void showCoreToast(const QString &, bool, std::chrono::milliseconds) override {}
    };
    if (WindowToasts *toasts = registry.find<WindowToasts>())
        return *toasts;
    // Stateless, so one serves every window.
    static NoToasts none;
    return none;
}

} // namespace kv
