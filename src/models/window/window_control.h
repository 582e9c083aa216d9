// What the models ask of their window itself: the connection manager's window shown or
// hidden as its clients come and go, and every window of the process closed. Every window's
// start registers the implementation (models/window/window_lifecycle.h) in its shared registry; the
// models' tests may register a recording fake instead.
#pragma once

#include "utils/shared_registry.h"

#include <qcoro/qcorotask.h>

namespace kv {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Shows the connection manager's window at the top right of the screen under the cursor,
    // once its start-up placed it; nothing while it shows.
    virtual QCoro::Task<> showCmWindow() = 0;
    // Hides the connection manager's window, once its start-up placed it; nothing while it
    // is hidden.
    virtual QCoro::Task<> hideCmWindow() = 0;
    // Closes every window of the process: the session windows first, then this window.
    virtual QCoro::Task<> closeAllWindows() = 0;
};

// The window control in the window's registry; when none is registered, one that does
// nothing.
inline WindowControl &windowControl(const SharedRegistry &registry)
{
    class NoControl : public WindowControl {
    public:
        QCoro::Task<> showCmWindow() override { co_return; }
        QCoro::Task<> hideCmWindow() override { co_return; }
        QCoro::Task<> closeAllWindows() override { co_return; }
    };
    if (WindowControl *control = registry.find<WindowControl>())
        return *control;
    // Stateless, so one serves every window.
    static NoControl none;
    return none;
}

} // namespace kv
