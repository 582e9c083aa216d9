// The platform facts a test window reports: a temporary folder, the host "host", no
// device id, and a locale.
#pragma once

#include "app.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "platform/window_manager.h"
#include "window_context.h"

#include <memory>

inline kv::PlatformFFI::Platform testPlatform(QString locale = QStringLiteral("en_US"))
{
    return kv::PlatformFFI::Platform{
        [] { return QStringLiteral("/tmp"); }, [] { return QStringLiteral("host"); },
        [] { return std::optional<QString>(); }, [locale] { return locale; }};
}

// A connection-manager window's context over the stand-in, driven by a recording window
// manager; its polls are stopped (the tests run them).
inline std::shared_ptr<kv::WindowContext>
startCmContext(const std::shared_ptr<kv::RecordingWindowManager> &wm)
{
    auto context = std::make_shared<kv::WindowContext>();
    context->setWindowManager(wm);
    context->currentDesktopType = kv::DesktopType::cm;
    context->platformFfi().setPlatform(testPlatform());
    QCoro::waitFor(kv::initEnv(*context, QStringLiteral("cm")));
    context->globalFfi().serverModel().stopPolling();
    return context;
}
