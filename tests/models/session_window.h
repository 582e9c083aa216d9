// The window a session test runs in: a remote-control window's context against the stand-in
// core, with its global environment, a shown root view and the shared states of the peer.
#pragma once

#include "../bridge/await_task.h"
#include "app/app.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"

#include <QWidget>

#include <memory>

namespace testing {

inline void openSessionWindow(std::shared_ptr<kv::WindowContext> &context,
                              std::unique_ptr<QWidget> &root, const QString &peerId)
{
    context = kv::makeWindowContext();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::remote;
    QCoro::waitFor(kv::initEnv(*context, QStringLiteral("remote")));
    root = std::make_unique<QWidget>();
    root->show();
    context->setRootWidget(root.get());
    context->registry().put(std::make_shared<kv::ConnectionCloser>());
    kv::initSharedStates(context->registry(), peerId);
}

} // namespace testing
