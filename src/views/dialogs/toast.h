// The toast: a short message shown over the window for a few seconds, one of the two ways
// the system tells the user something (the other is the message box).
#pragma once

#include "models/window/window_toasts.h"

#include <QString>

#include <chrono>
#include <memory>

class QWidget;

namespace kv {

class WindowContext;

inline constexpr std::chrono::milliseconds kToastDuration{3000};

// Shows the text (already translated) over the window's root view for `duration`; each
// toast has its own entry and timer, and a later one lies over an earlier one. Pointer input
// passes through it. Answers the toast's view, or null when the window has no root view
// (then nothing is shown).
QWidget *showToast(WindowContext &context, const QString &text,
                   std::chrono::milliseconds duration = kToastDuration);

// The same toast on a red background with white text (a failure).
QWidget *showRedToast(WindowContext &context, const QString &text);

// A toast the core asks for: a click closes it, and it replaces the one shown this way
// before it in the window. An empty text shows the loading toast (a spinning arc); an error
// shows its text in red.
QWidget *showCoreToast(WindowContext &context, const QString &text, bool error,
                       std::chrono::milliseconds duration);

// Registers the toasts the models ask for in the window's shared registry, shown over its
// root view by the functions above. Every window's start (initEnv) does it; a test may register a
// recording fake instead.
void registerWindowToasts(WindowContext &context);

} // namespace kv
