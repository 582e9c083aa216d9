// WindowContext: everything a window owns that a single-window program would keep
// process-wide (its globals and singletons). Each top-level window (the main window, every
// session window, the connection manager, the install page) has exactly one; code reaches
// it through a reference it was given, never through a static.
#pragma once

#include "common/shared_registry.h"
#include "consts.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class KalvenorImpl;

namespace kv {

class FFI;
class KalvenorMultiWindowManager;
class MyTheme;
class PlatformFFI;
class StateGlobal;
class WindowManager;

class WindowContext : public QObject {
    Q_OBJECT

public:
    // windowId: the multi-window id (0 for the main window); -1 for a window outside the
    // main process (connection manager, install page) or not yet known.
    explicit WindowContext(QObject *parent = nullptr);
    ~WindowContext() override;

    // Launch values, set once by the entry dispatch.
    QStringList kBootArgs;
    std::optional<DesktopType> currentDesktopType;
    std::optional<int> launchWindowId;
    std::optional<WindowType> launchWindowType;
    QJsonObject windowArgument;
    bool cmWindowPrepared = false;

    // This window's id in the multi-window facility: 0 for the main window.
    int windowId() const { return launchWindowId.value_or(kMainWindowId); }

    SharedRegistry &registry() { return m_registry; }
    PlatformFFI &platformFfi() { return *m_platformFfi; }
    StateGlobal &stateGlobal() { return *m_stateGlobal; }
    KalvenorMultiWindowManager &multiWindowManager() { return *m_multiWindowManager; }
    MyTheme &theme() { return *m_theme; }

    // The window's bridge object; throws std::logic_error before the core start-up built it.
    KalvenorImpl &bind();
    bool hasBind() const;

    // The window's global FFI (created by initGlobalFFI); throws before that.
    FFI &globalFfi();

    // The window manager of this window.
    WindowManager &windowManager() { return *m_windowManager; }
    void setWindowManager(std::shared_ptr<WindowManager> manager);
    bool hasWindowManager() const { return bool(m_windowManager); }
    // The window manager of window `id` through the multi-window facility; this window's own
    // for its own id and for -1; null for an unknown window.
    WindowManager *windowManagerById(int id);

    // The window's top-level widget, once its root view was built.
    QWidget *rootWidget() const { return m_rootWidget; }
    void setRootWidget(QWidget *widget) { m_rootWidget = widget; }

private:
    SharedRegistry m_registry;
    std::unique_ptr<PlatformFFI> m_platformFfi;
    std::unique_ptr<StateGlobal> m_stateGlobal;
    std::unique_ptr<KalvenorMultiWindowManager> m_multiWindowManager;
    std::unique_ptr<MyTheme> m_theme;
    std::shared_ptr<WindowManager> m_windowManager;
    QPointer<QWidget> m_rootWidget;
    bool m_tearingDown = false;
};

} // namespace kv
