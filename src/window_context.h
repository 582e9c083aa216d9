// WindowContext: everything a window owns that a single-window program would keep
// process-wide (its globals and singletons). Each top-level window (the main window, every
// session window, the connection manager, the install page) has exactly one; code reaches
// it through a reference it was given, never through a static. Its low-level part (launch
// values, registry, root widget, bridge) is the WindowScope it derives from.
#pragma once

#include "utils/window_scope.h"

#include <memory>

namespace kv {

class FFI;
class KalvenorMultiWindowManager;
class MyTheme;
class PlatformFFI;
class StateGlobal;
class WindowManager;

class WindowContext : public WindowScope {
    Q_OBJECT

public:
    // windowId: the multi-window id (0 for the main window); -1 for a window outside the
    // main process (connection manager, install page) or not yet known.
    explicit WindowContext(QObject *parent = nullptr);
    ~WindowContext() override;

    PlatformFFI &platformFfi() { return *m_platformFfi; }
    StateGlobal &stateGlobal() { return *m_stateGlobal; }
    KalvenorMultiWindowManager &multiWindowManager() { return *m_multiWindowManager; }
    MyTheme &theme() { return *m_theme; }

    // The window's global FFI (created by initGlobalFFI); throws before that.
    FFI &globalFfi();

    // The window manager of this window.
    WindowManager &windowManager() { return *m_windowManager; }
    void setWindowManager(std::shared_ptr<WindowManager> manager);
    bool hasWindowManager() const { return bool(m_windowManager); }
    // The window manager of window `id` through the multi-window facility; this window's own
    // for its own id and for -1; null for an unknown window.
    WindowManager *windowManagerById(int id);

protected:
    // The bridge that the window's PlatformFFI built.
    KalvenorImpl *bridge() const override;

private:
    std::unique_ptr<PlatformFFI> m_platformFfi;
    std::unique_ptr<StateGlobal> m_stateGlobal;
    std::unique_ptr<KalvenorMultiWindowManager> m_multiWindowManager;
    std::unique_ptr<MyTheme> m_theme;
    std::shared_ptr<WindowManager> m_windowManager;
    bool m_tearingDown = false;
};

} // namespace kv
