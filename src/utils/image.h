// Decoding raw pixel buffers (cursor images, video frames) into paintable images.
#pragma once

#include <QByteArrayView>
#include <QImage>

#include <optional>

namespace kv {

enum class PixelFormat { rgba8888, bgra8888 };

// An image of width by height from 4-byte pixels in the given order (RGBA for cursors, BGRA
// for video frames), copied. None, with a log line, when the size is not positive or the
// buffer holds fewer than width × height × 4 bytes; nothing past the buffer is ever read.
std::optional<QImage> decodeImageFromPixels(QByteArrayView bytes, int width, int height,
                                            PixelFormat format);

} // namespace kv
