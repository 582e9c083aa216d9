// What a view draws in an area of its picture: the commonest colour there (its background,
// or a button's fill) and the colour farthest from it by contrast (its text or icon).
#pragma once

#include "common/theme.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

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
