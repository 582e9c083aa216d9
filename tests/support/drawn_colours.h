// What a view draws in an area of its picture: the commonest colour there (its background,
// or a button's fill) and the colour farthest from it by contrast (its text or icon).
#pragma once

#include "models/window/theme.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

#include <cmath>

// The pixels of a picture that an area of the view covers: a grab holds the screen's pixels,
// devicePixelRatio of them to a view pixel.
inline QRect pictureArea(const QImage &picture, const QRect &viewArea)
{
    const qreal ratio = picture.devicePixelRatio();
    return QRectF(QPointF(viewArea.topLeft()) * ratio, QSizeF(viewArea.size()) * ratio)
        .toAlignedRect();
}

// The picture's pixel under the centre of a pixel of the view.
inline QColor viewPixel(const QImage &picture, QPoint at)
{
    const qreal ratio = picture.devicePixelRatio();
    return picture.pixelColor(int(std::floor((at.x() + 0.5) * ratio)),
                              int(std::floor((at.y() + 0.5) * ratio)));
}

struct DrawnColours {
    QColor ground;
    QColor ink;
};

inline DrawnColours drawnColours(const QImage &picture, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[picture.pixel(x, y)];
    QRgb ground = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(ground))
            ground = it.key();
    QColor ink(ground);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (kv::contrastRatio(QColor(it.key()), QColor(ground)) >
            kv::contrastRatio(ink, QColor(ground)))
            ink = QColor(it.key());
    return {QColor(ground), ink};
}
