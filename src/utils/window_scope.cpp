/*
 * Ends a window's scope in a fixed order and guards access to its bridge.
 */
#include "utils/window_scope.h"

#include <stdexcept>

namespace kv {

WindowScope::WindowScope(QObject *parent) : QObject(parent) {}

WindowScope::~WindowScope()
{
    // The widget goes first, while registered objects that its destructors may use still exist.
    delete m_rootWidget.data();
    m_registry = SharedRegistry();
}

KalvenorImpl &WindowScope::bind()
{
    if (KalvenorImpl *bind = bridge())
        return *bind;
    throw std::logic_error("the window has no bridge to the core");
}

bool WindowScope::hasBind() const
{
    return bridge() != nullptr;
}

} // namespace kv
