// The items of a window's global event stream, as the core sends them: routed by the
// window's platform interface to the shell's handlers (theme, language, native UI) of a
// connection-manager window started against the stand-in core. Links inside events are the
// links target's.
#include "fuzz_support.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"

namespace {

kv::WindowContext *g_context = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_context = fuzz::startWindow(kv::DesktopType::cm, QStringLiteral("cm"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    g_context->platformFfi().handleGlobalEvent(fuzz::text(data, size));
    // Lets the handlers' core calls answer; what is still waiting finishes with later inputs.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return 0;
}
