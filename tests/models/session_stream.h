// For tests that play a session's stream: the stand-in keeps every session stream the
// window opens and the test posts its items to the last one; and a remote-control window's
// context started against the stand-in linked from its objects.
#pragma once

#include "app/app.h"
#include "dispatch.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "test_platform.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

namespace sessiontest {

// The port of the last session stream the window opened, and how many were opened.
inline std::atomic<int64_t> streamPort{0};
inline std::atomic<int> streamsOpened{0};

// Session streams opened from now on stay open for the test to play.
inline void keepSessionStreams()
{
    auto openStream = [](const standin::Call &call) {
        streamPort = call.port;
        ++streamsOpened;
        return standin::Outcome::deferred();
    };
    standin::setHandler(kv::ops::Op::sessionStart, openStream);
    standin::setHandler(kv::ops::Op::sessionStartWithDisplays, openStream);
}

inline void postItem(const QVariant &item)
{
    standin::postOk(streamPort, item);
}

inline void postText(const QString &text)
{
    postItem(QVariantList{0, text});
}

inline void postEvent(const QJsonObject &event)
{
    postText(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
}

// A remote-control window's context, started ("remote"), with fixed machine facts and, when
// given, a symbol lookup of the test's own.
inline std::shared_ptr<kv::WindowContext>
startRemoteWindow(kv::PlatformFFI::SymbolLookup lookup = {})
{
    auto context = kv::makeWindowContext();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::remote;
    const kv::PlatformFFI::Platform platform = testPlatform();
    context->platformFfi().setPlatform(platform);
    if (lookup)
        context->platformFfi().setSymbolLookup(std::move(lookup));
    QCoro::waitFor(kv::initEnv(*context, QStringLiteral("remote")));
    return context;
}

} // namespace sessiontest
