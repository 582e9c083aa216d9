// The creation of a window's context with its parts. WindowContext (window_context.h) holds
// its parts without knowing their classes; this unit, above them, builds them.
#pragma once

#include "models/window/window_context.h"

#include <memory>

namespace kv {

// A new window's context with its PlatformFFI, StateGlobal, multi-window manager and theme
// (made in this order, each given the context), and the sink of the core's plugin events in
// its registry.
std::shared_ptr<WindowContext> makeWindowContext();

} // namespace kv
