// Work that must not run inside what the caller is doing now (a window's teardown, a
// dialog's close), but must run: resuming a coroutine that waits for a reply or a dialog.
// Left to the event loop alone, such work would be lost when the loop never turns again
// (the application ends right after a window went), and the waiting coroutine's frame with
// it.
#pragma once

#include <functional>

namespace kv {

enum class LaterTurn {
    Queued,   // a queued call: with the events posted already, in order
    ZeroTimer // a zero timer: after the events that are posted meanwhile too
};

// Runs work on the application's thread from its event loop. When the application goes
// before the loop got to it, work runs while the application is destroyed (before its
// objects go); without an application it runs at once. Callable from the GUI thread.
void runLater(std::function<void()> work, LaterTurn turn = LaterTurn::Queued);

} // namespace kv
