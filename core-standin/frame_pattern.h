// The picture of a simulated peer's display: 16-pixel blocks whose colour encodes the
// display, the block's column and its row, so that a grab of the remote view can be decoded
// back to remote coordinates; a marker that moves with every frame, so a viewer sees the
// picture live; and the peer's pointer, so that input visibly reaches the peer.
//
// Pixels are BGRA, 8 bits each, rows without padding. A pattern pixel has the top bit of its
// red byte set; the marker and the pointer never do, so a decoder can tell them apart.
#pragma once

#include <cstdint>
#include <optional>

namespace standin {

inline constexpr int kPatternBlock = 16;

struct PatternFrame {
    uint8_t *pixels = nullptr; // width * height * 4 bytes
    int width = 0;
    int height = 0;
};

struct PatternOverlay {
    int display = 0;
    uint64_t frame = 0; // moves the marker
    // The peer's pointer in display coordinates (pixels of this frame); drawn when inside.
    int pointerX = -1;
    int pointerY = -1;
};

// Draws the whole frame.
void drawPattern(const PatternFrame &frame, const PatternOverlay &overlay);

// The colour of block (column, row) of a display, as B, G, R bytes.
struct PatternColour {
    uint8_t b, g, r;
};
PatternColour patternColour(int display, int column, int row);

struct PatternPoint {
    int display;
    int column;
    int row;
    // The centre of the block in display coordinates.
    int x() const { return column * kPatternBlock + kPatternBlock / 2; }
    int y() const { return row * kPatternBlock + kPatternBlock / 2; }
};

// What a pattern pixel says; nothing for a pixel of the marker or the pointer.
std::optional<PatternPoint> decodePattern(uint8_t b, uint8_t g, uint8_t r);

// The marker's square (for tests and for the screenshot): left, top and side in pixels.
struct MarkerRect {
    int x, y, side;
};
MarkerRect markerRect(int width, int height, uint64_t frame);

} // namespace standin
