/*
 * Builds a window's context in one function: first the two lookup hooks, then the parts, each
 * constructed with a reference to the context that holds it, and last the plugin event sink.
 */
#include "models/window/window_setup.h"

#include "models/plugins/plugin_ui.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"

namespace kv {

std::shared_ptr<WindowContext> makeWindowContext()
{
    std::shared_ptr<WindowContext> context(new WindowContext);
    WindowContext &ctx = *context;
    // Both hooks are set before any part is constructed, so they are in place if a part's
    // constructor reaches for them.
    ctx.m_bridgeOf = [](const PlatformFFI &ffi) { return ffi.ffiBind(); };
    ctx.m_findGlobalFfi = [](const SharedRegistry &registry) { return registry.find<FFI>(); };
    ctx.m_platformFfi = std::make_shared<PlatformFFI>(ctx);
    ctx.m_stateGlobal = std::make_shared<StateGlobal>(ctx);
    ctx.m_multiWindowManager = std::make_shared<KalvenorMultiWindowManager>(ctx);
    ctx.m_theme = std::make_shared<MyTheme>(ctx);
    registerPluginEventSink(ctx);
    return context;
}

} // namespace kv
