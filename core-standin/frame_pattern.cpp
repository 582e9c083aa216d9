/*
 * Paints a synthetic BGRA frame and holds the matching decoder, so a block's identity can be
 * recovered from one pixel. drawPattern lays down the coloured blocks first, then the marker, then
 * the pointer, each covering what came before. Nothing is kept between calls: the same size and
 * overlay give the same picture.
 */
#include "frame_pattern.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

constexpr int kMarkerSide = 32;
constexpr int kPointerSize = 14;

// Clips the rectangle to the frame, so drawPointer may run past the right and bottom edges without
// writing outside the buffer.
void fill(const PatternFrame &f, int x, int y, int w, int h, PatternColour c)
{
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + w, f.width);
    const int bottom = std::min(y + h, f.height);
    for (int row = top; row < bottom; ++row) {
        uint8_t *p = f.pixels + (std::size_t(row) * std::size_t(f.width) + std::size_t(left)) * 4;
        for (int col = left; col < right; ++col, p += 4) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            p[3] = 0xFF;
        }
    }
}

// An arrow: a right triangle whose tip is the pointer's hot spot, dark with a light rim.
void drawPointer(const PatternFrame &f, int x, int y)
{
    for (int dy = 0; dy < kPointerSize; ++dy) {
        // Integer division widens the arrow from 1 pixel at the tip to 9 in the last row (13 * 2 /
        // 3 + 1).
        const int rowWidth = dy * 2 / 3 + 1;
        const PatternColour rim{0x70, 0x70, 0x70};
        const PatternColour body{0x10, 0x10, 0x10};
        fill(f, x, y + dy, rowWidth, 1, body);
        fill(f, x + rowWidth, y + dy, 1, 1, rim);
    }
}

} // namespace

PatternColour patternColour(int display, int column, int row)
{
    // Red carries the bits that do not fit elsewhere: display 1, column 300, row 5 gives b 44, g
    // 5, r 0x94. Displays repeat after 8, columns and rows after 1024.
    return PatternColour{
        uint8_t(column & 0xFF),
        uint8_t(row & 0xFF),
        uint8_t(0x80 | ((display & 0x7) << 4) | (((column >> 8) & 0x3) << 2) | ((row >> 8) & 0x3)),
    };
}

std::optional<PatternPoint> decodePattern(uint8_t b, uint8_t g, uint8_t r)
{
    if (!(r & 0x80))
        return std::nullopt;
    return PatternPoint{(r >> 4) & 0x7, b | (((r >> 2) & 0x3) << 8), g | ((r & 0x3) << 8)};
}

MarkerRect markerRect(int width, int height, uint64_t frame)
{
    const int side = std::min({kMarkerSide, width, height});
    // At least 1, since a frame no wider than the marker would otherwise make the modulo below
    // divide by zero.
    const int travel = std::max(width - side, 1);
    // Back and forth along the middle row, 8 pixels per frame.
    const uint64_t step = (frame * 8) % uint64_t(2 * travel);
    // At width 100 travel is 68, so frame 10 has step 80 and is on its way back at x 56.
    const int x = step < uint64_t(travel) ? int(step) : int(2 * uint64_t(travel) - step);
    return MarkerRect{std::min(x, width - side), std::max((height - side) / 2, 0), side};
}

void drawPattern(const PatternFrame &f, const PatternOverlay &overlay)
{
    if (!f.pixels || f.width <= 0 || f.height <= 0)
        return;
    const std::size_t rowBytes = std::size_t(f.width) * 4;
    // One row of blocks is drawn once and copied to the other rows of that block row.
    for (int top = 0; top < f.height; top += kPatternBlock) {
        uint8_t *first = f.pixels + std::size_t(top) * rowBytes;
        const int blockRow = top / kPatternBlock;
        for (int x = 0; x < f.width; x += kPatternBlock) {
            const PatternColour c = patternColour(overlay.display, x / kPatternBlock, blockRow);
            uint8_t *p = first + std::size_t(x) * 4;
            const int n = std::min(kPatternBlock, f.width - x);
            for (int i = 0; i < n; ++i, p += 4) {
                p[0] = c.b;
                p[1] = c.g;
                p[2] = c.r;
                p[3] = 0xFF;
            }
        }
        // The last block row may be cut short: height 1080 leaves 8 rows.
        const int rows = std::min(kPatternBlock, f.height - top);
        for (int i = 1; i < rows; ++i)
            std::memcpy(first + std::size_t(i) * rowBytes, first, rowBytes);
    }
    const MarkerRect m = markerRect(f.width, f.height, overlay.frame);
    // Red must stay below 0x80 here and in drawPointer, or decodePattern would take these pixels
    // for blocks.
    fill(f, m.x, m.y, m.side, m.side, PatternColour{0xF0, 0x60, 0x00});
    if (overlay.pointerX >= 0 && overlay.pointerY >= 0 && overlay.pointerX < f.width &&
        overlay.pointerY < f.height)
        drawPointer(f, overlay.pointerX, overlay.pointerY);
}

} // namespace standin
