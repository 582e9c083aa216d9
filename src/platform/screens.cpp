/*
 * Lists the screens and finds the one under a widget's centre. Both go through screenList, so a
 * replacement provider decides the answers of both.
 */
#include "platform/screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace kv {

namespace {

// Returned by reference, so that setScreenListProvider changes the very object screenList reads.
ScreenListProvider &provider()
{
    static ScreenListProvider current;
    return current;
}

ScreenInfo infoOf(const QScreen *screen)
{
    return ScreenInfo{QRectF(screen->geometry()), QRectF(screen->availableGeometry()),
                      screen->devicePixelRatio()};
}

} // namespace

QList<ScreenInfo> screenList()
{
    if (provider())
        return provider()();
    QList<ScreenInfo> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(infoOf(screen));
    return screens;
}

std::optional<ScreenInfo> screenOf(const QWidget *window)
{
    if (!window)
        return std::nullopt;
    const QPointF centre = QRectF(window->geometry()).center();
    const QList<ScreenInfo> screens = screenList();
    for (const ScreenInfo &screen : screens) {
        // QRectF counts its edges as inside, so a centre exactly on the border of two screens goes
        // to the one listed first.
        if (screen.frame.contains(centre))
            return screen;
    }
    return std::nullopt;
}

void setScreenListProvider(ScreenListProvider replacement)
{
    provider() = std::move(replacement);
}

} // namespace kv
