// Decoding raw pixel buffers (cursor images, video frames) into paintable images.
#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QPointF>

#include <optional>

namespace kv {

enum class PixelFormat { rgba8888, bgra8888 };

// The bytes of width × height 4-byte pixels; none when a side is not positive or the product
// does not fit in a qsizetype.
std::optional<qsizetype> pixelBufferSize(int width, int height);

// A length times a scale, truncated to an integer; none when the scale is not a finite
// number or the product is negative or beyond an int.
std::optional<int> scaledLength(int length, double scale);

// An image of width by height from 4-byte pixels in the given order (RGBA for cursors, BGRA
// for video frames), copied. None, with a log line, when the size is not positive or the
// buffer holds fewer than width × height × 4 bytes; nothing past the buffer is ever read.
std::optional<QImage> decodeImageFromPixels(QByteArrayView bytes, int width, int height,
                                            PixelFormat format);

// Where a painter scaled by scale puts the corner of an image asked at offset (view pixels):
// on the image's own pixel grid, offset / scale truncated, in view pixels again (the offset
// itself at scale 0). A view point maps to the image's pixels from there, so that it lands
// on the pixel drawn under it.
double placedOnImageGrid(double offset, double scale);
inline QPointF placedOnImageGrid(QPointF offset, double scale)
{
    return {placedOnImageGrid(offset.x(), scale), placedOnImageGrid(offset.y(), scale)};
}

} // namespace kv
