// The items of a window's global event stream, as the core sends them: routed by the
// window's platform interface to the shell's handlers (theme, language, native UI) of a
// connection-manager window started against the stand-in core. Links inside events are the
// links target's.
#include "app.h"
#include "fuzz_support.h"
#include "models/native_model.h"
#include "platform/window_manager.h"
#include "window_context.h"

#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace {

kv::WindowContext *g_context = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    fuzz::application();
    g_context = new kv::WindowContext;
    g_context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    g_context->currentDesktopType = kv::DesktopType::cm;
    QCoro::waitFor(kv::initEnv(*g_context, QStringLiteral("cm")));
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
