// Where a view draws its text, and whether the text ends in an ellipsis, read off the
// view's picture.
#pragma once

#include "models/window/theme.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>

struct Ink {
    int left = 0;
    int right = -1;
    bool ellipsis = false;
};

// The ink in the rows and columns of area of the picture (all of it by default): pixels that
// stand out (3:1) from ground (the colour at the middle of the area's top row by default).
// The text ends in an ellipsis when, in the rightmost columns of its ink, the ink lies only
// in the text's lower half (the dots), where a letter, whole or cut, rises higher.
inline Ink textInk(const QImage &image, QRect area = {}, QColor ground = {})
{
    if (area.isNull())
        area = image.rect();
    if (!ground.isValid())
        ground = image.pixelColor(area.center().x(), area.top());
    auto inked = [&](int x, int y) {
        return kv::contrastRatio(image.pixelColor(x, y), ground) >= 3.0;
    };
    Ink ink{area.right() + 1, -1, false};
    int inkTop = area.bottom();
    int inkBottom = area.top();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (inked(x, y)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
        }
    int endTop = area.bottom();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = std::max(area.left(), ink.right - 2); x <= ink.right; ++x) {
            if (inked(x, y))
                endTop = std::min(endTop, y);
        }
    ink.ellipsis = ink.right >= 0 && endTop > inkTop + (inkBottom - inkTop) / 2;
    return ink;
}

// The ink of a view's text in its middle rows, clear of a button's rounded corners, against
// the view's ground at the middle of its top edge.
inline Ink textInk(QWidget *view)
{
    const QImage image = view->grab().toImage();
    const QRect middle(0, image.height() / 2 - 10, image.width(), 21);
    return textInk(image, middle.intersected(image.rect()), image.pixelColor(image.width() / 2, 2));
}
