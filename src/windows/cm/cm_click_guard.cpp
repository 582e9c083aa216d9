/*
 * Decides whether a press in the connection manager came from the local user, by comparing its
 * time with the core's record of the connection's latest remote click. With the local option on,
 * the callback runs before checkClickTime returns.
 */
#include "windows/cm/cm_click_guard.h"

#include "generated_bridge.h"
#include "models/window/window_context.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace kv {

namespace {

constexpr int kClickWindowMs = 120;

} // namespace

bool allowRemoteCMModification(WindowContext &context)
{
    return mainGetLocalBoolOptionSync(context, QStringLiteral("allow-remote-cm-modification"));
}

QCoro::Task<> checkClickTime(WindowContext &context, int id, std::function<void()> callback,
                             WallClock clock)
{
    if (allowRemoteCMModification(context)) {
        callback();
        co_return;
    }
    QPointer<WindowContext> alive(&context);
    // Read before the first wait, so the time the core takes to answer does not count.
    const qint64 pressed = clock();
    co_await context.bind().cmCheckClickTime(id);
    if (!alive)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(kClickWindowMs);
    co_await timer;
    if (!alive)
        co_return;
    const double clicked = co_await alive->bind().cmGetClickTime();
    if (!alive)
        co_return;
    // A press at 1000 against a click at 850 gives 150 and runs the callback; a click at 900 gives
    // 100 and drops it, as does a NaN click time.
    const double since = double(pressed) - clicked;
    if (!std::isnan(since) && since > kClickWindowMs)
        callback();
}

} // namespace kv
