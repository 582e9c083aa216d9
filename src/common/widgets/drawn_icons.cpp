/*
 * Each icon function passes a short drawing lambda to one shared helper, which prepares a
 * transparent pixmap, a scaled painter and a round-capped pen, runs the lambda and wraps the
 * result in an icon. The lambdas therefore work purely in grid coordinates and leave colour and
 * line width to the helper.
 */
#include "common/widgets/drawn_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace kv {

namespace {

// Drawn on a 48 by 48 grid, rendered at 96 by 96 pixels: sharp at twice the icons' usual
// size of 16 to 24 points on screens with two pixels per point.
QIcon drawnIcon(const QColor &color, const std::function<void(QPainter &)> &draw)
{
    constexpr int kPixels = 96;
    QPixmap pixmap(kPixels, kPixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(kPixels / 48.0, kPixels / 48.0);
    painter.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(painter);
    // Painting ends before the pixmap is copied into the icon, so the icon shares the finished
    // image.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon lockIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawRoundedRect(QRectF(10, 22, 28, 20), 3, 3);
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 draws the upper half of the
        // ellipse, ending at y 20 just above the body.
        p.drawArc(QRectF(15, 8, 18, 24), 0, 180 * 16);
    });
}

QIcon eyeIcon(const QColor &color, bool open)
{
    return drawnIcon(color, [open](QPainter &p) {
        QPainterPath eye;
        eye.moveTo(4, 24);
        eye.quadTo(24, 4, 44, 24);
        eye.quadTo(24, 44, 4, 24);
        p.drawPath(eye);
        p.drawEllipse(QPointF(24, 24), 6, 6);
        if (!open)
            p.drawLine(8, 40, 40, 8);
    });
}

QIcon pasteIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawRoundedRect(QRectF(10, 8, 28, 34), 3, 3);
        p.drawRect(QRectF(18, 4, 12, 8));
        p.drawLine(16, 22, 32, 22);
        p.drawLine(16, 30, 28, 30);
    });
}

QIcon copyIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawRoundedRect(QRectF(6, 6, 24, 28), 3, 3);
        p.drawRoundedRect(QRectF(18, 16, 24, 28), 3, 3);
    });
}

} // namespace kv
