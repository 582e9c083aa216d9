#include "models/window/window_context.h"

#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include <QWidget>

#include <stdexcept>

namespace kv {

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
    return m_platformFfi && m_bridgeOf ? m_bridgeOf(*m_platformFfi) : nullptr;
}

FFI &WindowContext::globalFfi()
{
    if (FFI *ffi = m_findGlobalFfi ? m_findGlobalFfi(registry()) : nullptr)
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
