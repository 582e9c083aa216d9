/*
 * Holds a window's fullscreen and maximized state with the border and resize-edge sizes that
 * follow from it, and remembers the input source and the last resolution group value per peer and
 * display. setFullscreen changes the state first and then has procFullscreenNative derive the
 * sizes and, if asked, switch the native window.
 */
#include "models/window/state_model.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "platform/multi_window_host.h"
#include "utils/consts.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"

#include <QPointer>

namespace kv {

SvcStatus svcStatusFromNumber(int status)
{
    switch (status) {
    case 0:
        return SvcStatus::connecting;
    case 1:
        return SvcStatus::ready;
    default:
        return SvcStatus::notReady;
    }
}

StateGlobal::StateGlobal(WindowContext &context)
    : windowBorderWidth(kWindowBorderWidth), m_context(context)
{}

void StateGlobal::setFullscreen(bool value, bool procWnd)
{
    if (value == fullscreen.value())
        return;
    fullscreen = value;
    showTabBar = !value;
    procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd)
{
    refreshResizeEdgeSize();
    debugPrint(QStringLiteral("fullscreen: %1, resizeEdgeSize: %2")
                   .arg(fullscreen.value() ? QStringLiteral("true") : QStringLiteral("false"))
                   .arg(resizeEdgeSize.value()));
    windowBorderWidth = fullscreen.value() ? 0.0 : kWindowBorderWidth;
    if (procWnd) {
        if (WindowManager *window = m_context.windowManagerById(windowId))
            window->setFullScreen(fullscreen.value());
    }
}

double StateGlobal::refreshResizeEdgeSize()
{
    resizeEdgeSize = (fullscreen.value() || maximized.value()) ? 0.0 : 5.0;
    return resizeEdgeSize.value();
}

void StateGlobal::setMaximized(bool value)
{
    // While fullscreen, a change of maximized is dropped, so the value from before is still there
    // on leaving: if it was true, the resize edge stays 0.0 rather than going back to 5.0.
    if (fullscreen.value())
        return;
    if (value != maximized.value()) {
        maximized = value;
        refreshResizeEdgeSize();
    }
}

QString StateGlobal::getInputSource(bool force)
{
    // An empty text does not count as remembered, so after a failed read the next call asks the
    // core again.
    if (!force && !m_inputSource.isEmpty())
        return m_inputSource;
    m_inputSource = readOr(m_context, QStringLiteral("mainGetInputSource"), QString(),
                           [](KalvenorImpl &bind) { return bind.mainGetInputSource(); });
    return m_inputSource;
}

QCoro::Task<> StateGlobal::setInputSource(QUuid sessionId, QString name)
{
    WindowContext &context = m_context;
    QPointer<WindowContext> alive(&context);
    co_await context.bind().mainSetInputSource(sessionId, name);
    // The core is asked for its source instead of storing name, so the remembered value is the one
    // the core reports.
    if (alive)
        m_inputSource = context.bind().mainGetInputSource();
}

void StateGlobal::setLastResolutionGroupValue(const QString &peerId, int display,
                                              std::optional<QString> value)
{
    m_lastResolutionGroupValues[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString &peerId,
                                                                int display) const
{
    auto peer = m_lastResolutionGroupValues.constFind(peerId);
    if (peer == m_lastResolutionGroupValues.cend())
        return std::nullopt;
    // A display never stored and one stored as nullopt look the same to the caller.
    return peer->value(display, std::nullopt);
}

void StateGlobal::resetLastResolutionGroupValues(const QString &peerId)
{
    m_lastResolutionGroupValues[peerId] = {};
}

} // namespace kv
