/*
 * Turns the colour a terminal cell carries into a QColor for painting, and supplies the font for
 * its text. Colours come from one shared palette or, for the higher indexes, from arithmetic.
 */
#include "windows/terminal/terminal_palette.h"

#include <QStringList>

namespace kv {

const TerminalPalette &TerminalPalette::standard()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const TerminalPalette palette = [] {
        TerminalPalette p;
        // The values are 0xAARRGGBB: alpha 0xAA is 170 of 255, so the cursor and selection let
        // what lies under them show through.
        p.cursor = QColor::fromRgba(0xAAAEAFAD);
        p.selection = QColor::fromRgba(0xAAAEAFAD);
        p.foreground = QColor::fromRgba(0xFFCCCCCC);
        p.background = QColor::fromRgba(0xFF1E1E1E);
        const QRgb ansi[16] = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510,
                               0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
                               0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543,
                               0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
        for (int i = 0; i < 16; ++i)
            p.ansi[size_t(i)] = QColor::fromRgba(ansi[i]);
        p.searchHitBackground = QColor::fromRgba(0xFFFFFF2B);
        p.searchHitBackgroundCurrent = QColor::fromRgba(0xFF31FF26);
        p.searchHitForeground = QColor::fromRgba(0xFF000000);
        return p;
    }();
    return palette;
}

QColor TerminalPalette::resolve(const TerminalColor &color, bool isForeground) const
{
    switch (color.kind) {
    case TerminalColor::Rgb:
        return QColor(color.r, color.g, color.b);
    case TerminalColor::Indexed: {
        // An indexed colour carries its index in the r field.
        const int index = color.r;
        if (index < 16)
            return ansi[size_t(index)];
        if (index < 232) {
            const int i = index - 16;
            auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
            // Indexes 16 to 231 form a 6x6x6 cube, red changing slowest. Index 208 gives i = 192,
            // digits 5, 2 and 0, and so the colour (255, 135, 0).
            return QColor(level(i / 36), level((i / 6) % 6), level(i % 6));
        }
        // The 24 greys run from 8 at index 232 to 238 at index 255.
        const int grey = 8 + (index - 232) * 10;
        return QColor(grey, grey, grey);
    }
    // A cell without a colour of its own takes the palette's default for the side being painted.
    default:
        return isForeground ? foreground : background;
    }
}

QFont terminalFont()
{
    QFont font;
    // Order matters: Qt tries the families from the first to the last, also for characters an
    // earlier one lacks.
    font.setFamilies(
        {QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
         QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"),
         QStringLiteral("Courier New"), QStringLiteral("Noto Sans Mono CJK SC"),
         QStringLiteral("Noto Sans Mono CJK TC"), QStringLiteral("Noto Sans Mono CJK KR"),
         QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("Noto Sans Mono CJK HK"),
         QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Sans Symbols"),
         QStringLiteral("monospace"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    // Kerning would shift glyph pairs away from even column widths.
    font.setKerning(false);
    return font;
}

} // namespace kv
