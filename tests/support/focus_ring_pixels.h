// Whether a picture shows the focus ring around an area: the share of the pixels on the line
// one pixel inside the area's edges (its rounded corners left out) that are drawn in the
// ring's accent colour.
#pragma once

#include "models/window/theme.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <cmath>

inline bool nearColour(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline double focusRingShare(const QImage &picture, const QRect &area, int corner = 8)
{
    const QColor accent = QColor::fromRgba(kv::kAccentColor);
    const QRect line = area.adjusted(1, 1, -1, -1);
    int on = 0;
    int all = 0;
    auto look = [&](int x, int y) {
        if (!picture.rect().contains(x, y))
            return;
        ++all;
        on += nearColour(picture.pixelColor(x, y), accent, 12);
    };
    for (int x = line.left() + corner; x <= line.right() - corner; ++x) {
        look(x, line.top());
        look(x, line.bottom());
    }
    for (int y = line.top() + corner; y <= line.bottom() - corner; ++y) {
        look(line.left(), y);
        look(line.right(), y);
    }
    return all ? double(on) / all : 0;
}
