#include "window_context.h"

#include "common/multi_window_manager.h"
#include "common/theme.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "plugin/plugin_ui.h"
#include <QWidget>

#include "generated_bridge.h"

#include <stdexcept>

namespace kv {

WindowContext::WindowContext(QObject *parent)
    : WindowScope(parent), m_platformFfi(std::make_unique<PlatformFFI>(*this)),
      m_stateGlobal(std::make_unique<StateGlobal>(*this)),
      m_multiWindowManager(std::make_unique<KalvenorMultiWindowManager>(*this)),
      m_theme(std::make_unique<MyTheme>(*this))
{
    registerPluginEventSink(*this);
}

// What depends on the bridge goes first: the registry's objects (the global FFI among
// them), then the bridge with its ports.
WindowContext::~WindowContext()
{
    m_tearingDown = true;
    m_windowManager.reset();
    delete rootWidget();
    registry() = SharedRegistry();
    m_platformFfi.reset();
}

KalvenorImpl *WindowContext::bridge() const
{
    return m_platformFfi ? m_platformFfi->ffiBind() : nullptr;
}

FFI &WindowContext::globalFfi()
{
    if (FFI *ffi = registry().find<FFI>())
        return *ffi;
    throw std::logic_error("the window's global FFI was not created yet");
}

void WindowContext::setWindowManager(std::shared_ptr<WindowManager> manager)
{
    m_windowManager = std::move(manager);
}

WindowManager *WindowContext::windowManagerById(int id)
{
    // A window that has no multi-window id (-1) means itself. Once its own manager went
    // (the window is being destroyed) it has none: the host may still list the freed one
    // when it forgets its windows at exit.
    if (id == -1 || id == windowId()) {
        if (m_windowManager || m_tearingDown)
            return m_windowManager.get();
    }
    return MultiWindowHost::instance().window(id);
}

} // namespace kv
