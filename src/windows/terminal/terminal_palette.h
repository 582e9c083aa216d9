// The terminal view's colours and font: one fixed palette (the terminal keeps its own dark
// look in both themes) and a monospace font with a list of fallbacks.
#pragma once

#include "models/terminal/terminal_screen.h"

#include <QColor>
#include <QFont>

#include <array>

namespace kv {

struct TerminalPalette {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background;
    // black, red, green, yellow, blue, magenta, cyan, white, then their bright forms.
    std::array<QColor, 16> ansi;
    QColor searchHitBackground;
    QColor searchHitBackgroundCurrent;
    QColor searchHitForeground;
    // The background's opacity where the window lets what is behind it show through.
    double backgroundOpacity = 0.7;

    static const TerminalPalette &standard();

    // The colour of a cell colour: the default foreground or background, one of the 16
    // named colours, the 6x6x6 cube and the grey ramp of the 256 indexes, or RGB.
    QColor resolve(const TerminalColor &color, bool foreground) const;
};

// Pixel size 13, line height 1.2.
QFont terminalFont();
inline constexpr double kTerminalLineHeight = 1.2;

} // namespace kv
