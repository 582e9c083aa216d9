// The set-up of the test programs' windows: the platform facts they report, their contexts
// over the stand-in and their shown root widgets.
#pragma once

#include "app/app.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"

#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>

// The platform facts: a temporary folder, the host "host", no device id, and a locale.
inline kv::PlatformFFI::Platform testPlatform(QString locale = QStringLiteral("en_US"))
{
    return kv::PlatformFFI::Platform{
        [] { return QStringLiteral("/tmp"); }, [] { return QStringLiteral("host"); },
        [] { return std::optional<QString>(); }, [locale] { return locale; }};
}

// A window's context of a kind over the stand-in, driven by a window manager (a recording
// one unless given), with the platform facts when given.
inline std::shared_ptr<kv::WindowContext>
startContext(kv::DesktopType type, const QString &appType,
             std::shared_ptr<kv::WindowManager> wm = nullptr,
             std::optional<kv::PlatformFFI::Platform> platform = std::nullopt)
{
    auto context = kv::makeWindowContext();
    context->setWindowManager(wm ? std::move(wm) : std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = type;
    if (platform)
        context->platformFfi().setPlatform(*platform);
    QCoro::waitFor(kv::initEnv(*context, appType));
    return context;
}

// The main window's context.
inline std::shared_ptr<kv::WindowContext> startMainContext()
{
    return startContext(kv::DesktopType::main, QStringLiteral("main"));
}

// A connection-manager window's context, driven by a recording window manager; its polls
// are stopped (the tests run them).
inline std::shared_ptr<kv::WindowContext>
startCmContext(const std::shared_ptr<kv::RecordingWindowManager> &wm)
{
    auto context = startContext(kv::DesktopType::cm, QStringLiteral("cm"), wm, testPlatform());
    context->globalFfi().serverModel().stopPolling();
    return context;
}

// A shown top-level widget of size with an empty column, in the window's theme, as the
// window's root widget.
inline std::unique_ptr<QWidget> shownRoot(kv::WindowContext &context, QSize size)
{
    auto root = std::make_unique<QWidget>();
    root->resize(size);
    new QVBoxLayout(root.get());
    context.setRootWidget(root.get());
    context.theme().applyTo(root.get());
    root->show();
    return root;
}
