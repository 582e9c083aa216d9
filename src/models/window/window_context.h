// WindowContext: everything a window owns that a single-window program would keep
// process-wide (its globals and singletons). Each top-level window (the main window, every
// session window, the connection manager, the install page) has exactly one; code reaches
// it through a reference it was given, never through a static. Its low-level part (launch
// values, registry, root widget, bridge) is the WindowScope it derives from.
//
// The context owns its window's parts (PlatformFFI, StateGlobal, the multi-window manager,
// the theme) without knowing their classes, so that the models can include this header
// while it includes none of them: makeWindowContext (models/window_setup.h) creates a context
// together with its parts, and is the only way to create one.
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
class WindowContext;

std::shared_ptr<WindowContext> makeWindowContext();

class WindowContext : public WindowScope {
    Q_OBJECT

public:
    // Goes in this order: the window manager, the root widget, the registry's objects (the
    // global FFI among them), the PlatformFFI with the bridge, then the other parts.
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
    friend std::shared_ptr<WindowContext> makeWindowContext();
    WindowContext() = default;

    // Held by shared pointers, whose deleters makeWindowContext made where the classes are
    // known; members go in reverse order, after the destructor's own steps.
    std::shared_ptr<PlatformFFI> m_platformFfi;
    std::shared_ptr<StateGlobal> m_stateGlobal;
    std::shared_ptr<KalvenorMultiWindowManager> m_multiWindowManager;
    std::shared_ptr<MyTheme> m_theme;
    // What only code that knows the classes can do, set by makeWindowContext: read the
    // bridge from the PlatformFFI, and find the global FFI in the registry.
    KalvenorImpl *(*m_bridgeOf)(const PlatformFFI &) = nullptr;
    FFI *(*m_findGlobalFfi)(const SharedRegistry &) = nullptr;
    std::shared_ptr<WindowManager> m_windowManager;
    bool m_tearingDown = false;
};

} // namespace kv
