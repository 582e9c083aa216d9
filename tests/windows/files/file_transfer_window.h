// A started file-transfer window of the given id (its window manager records its calls).
#pragma once

#include "app/app.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"

#include <qcoro/qcorotask.h>

#include <memory>

// Fills in a fresh context's desktop type, window type and id, then blocks until initEnv has
// finished, so a test can build pages on the result at once.
inline std::shared_ptr<kv::WindowContext> fileTransferWindow(int id)
{
    // Everything is set before initEnv runs, so start-up already finds it in place. Keep the
    // manager's type: pageAgainstStandin static_casts windowManager() to RecordingWindowManager to
    // read its calls.
    auto context = kv::makeWindowContext();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::fileTransfer;
    context->launchWindowId = id;
    context->launchWindowType = kv::WindowType::FileTransfer;
    context->stateGlobal().windowId = id;
    QCoro::waitFor(kv::initEnv(*context, QStringLiteral("file transfer")));
    return context;
}
