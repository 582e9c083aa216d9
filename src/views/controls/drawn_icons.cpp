#include "views/controls/drawn_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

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
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon lockIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawRoundedRect(QRectF(10, 22, 28, 20), 3, 3);
        p.drawArc(QRectF(15, 8, 18, 24), 0, 180 * 16);
    });
}

QIcon keyIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawEllipse(QPointF(15, 24), 8, 8);
        p.drawLine(QPointF(23, 24), QPointF(43, 24));
        p.drawLine(QPointF(37, 24), QPointF(37, 32));
        p.drawLine(QPointF(43, 24), QPointF(43, 31));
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

QIcon pencilIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        QPainterPath pencil;
        pencil.moveTo(8, 40);
        pencil.lineTo(10, 31);
        pencil.lineTo(32, 9);
        pencil.lineTo(39, 16);
        pencil.lineTo(17, 38);
        pencil.closeSubpath();
        p.drawPath(pencil);
        p.drawLine(27, 14, 34, 21);
    });
}

QIcon shieldIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        QPainterPath shield;
        shield.moveTo(24, 4);
        shield.lineTo(40, 10);
        shield.lineTo(40, 22);
        shield.quadTo(40, 36, 24, 44);
        shield.quadTo(8, 36, 8, 22);
        shield.lineTo(8, 10);
        shield.closeSubpath();
        p.drawPath(shield);
    });
}

QIcon personIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawEllipse(QPointF(24, 15), 8, 8);
        QPainterPath body;
        body.moveTo(8, 42);
        body.quadTo(8, 28, 24, 28);
        body.quadTo(40, 28, 40, 42);
        body.closeSubpath();
        p.drawPath(body);
    });
}

QIcon binIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        p.drawLine(8, 13, 40, 13);
        p.drawPolyline(QPolygonF({QPointF(19, 13), QPointF(20, 7), QPointF(28, 7),
                                  QPointF(29, 13)}));
        p.drawRoundedRect(QRectF(12, 13, 24, 28), 3, 3);
        p.drawLine(20, 20, 20, 34);
        p.drawLine(28, 20, 28, 34);
    });
}

QIcon cloudOffIcon(const QColor &color)
{
    return drawnIcon(color, [](QPainter &p) {
        QPainterPath cloud;
        cloud.moveTo(13, 36);
        cloud.arcTo(QRectF(4, 20, 16, 16), 270, -180);
        cloud.arcTo(QRectF(12, 10, 22, 22), 160, -150);
        cloud.arcTo(QRectF(30, 20, 14, 16), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawLine(6, 6, 42, 42);
    });
}

} // namespace kv
