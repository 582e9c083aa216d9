/*
 * Turns raw four-byte pixels into a QImage and supplies the size and position arithmetic for
 * images. The decoder checks the dimensions, then the buffer length against pixelBufferSize, and
 * only then allocates and copies row by row. Refusals come back as an empty optional, which the
 * decoder also logs; no state is kept between calls.
 */
#include "utils/image.h"

#include "utils/debug_log.h"

#include <QtNumeric>

#include <cmath>
#include <limits>

namespace kv {

std::optional<qsizetype> pixelBufferSize(int width, int height)
{
    qsizetype pixels = 0;
    qsizetype bytes = 0;
    if (width <= 0 || height <= 0 || qMulOverflow(qsizetype(width), qsizetype(height), &pixels) ||
        qMulOverflow(pixels, qsizetype(4), &bytes))
        return std::nullopt;
    return bytes;
}

// Drops the fraction: length 101 at scale 1.5 gives 151.5, so 151. A negative, NaN or too large
// product gives nullopt.
std::optional<int> scaledLength(int length, double scale)
{
    const double scaled = double(length) * scale;
    // Compared as doubles before the conversion: out of range it is undefined.
    if (!std::isfinite(scaled) || scaled < 0 || scaled >= double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(scaled);
}

std::optional<QImage> decodeImageFromPixels(QByteArrayView bytes, int width, int height,
                                            PixelFormat format)
{
    if (width <= 0 || height <= 0) {
        debugPrint(QStringLiteral("ImageDescriptor.raw failed: invalid size %1x%2")
                       .arg(width)
                       .arg(height));
        return std::nullopt;
    }
    const std::optional<qsizetype> needed = pixelBufferSize(width, height);
    if (!needed) {
        debugPrint(QStringLiteral("ImageDescriptor.raw failed: %1x%2 pixels are too many")
                       .arg(width)
                       .arg(height));
        return std::nullopt;
    }
    // The row loop reads exactly this many bytes without further checks; a longer buffer passes
    // and its tail is ignored.
    if (bytes.size() < *needed) {
        debugPrint(QStringLiteral("ImageDescriptor.raw failed: %1 bytes for %2x%3 pixels, %4 "
                                  "needed")
                       .arg(bytes.size())
                       .arg(width)
                       .arg(height)
                       .arg(*needed));
        return std::nullopt;
    }
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) {
        debugPrint(QStringLiteral("instantiateCodec failed: cannot allocate %1x%2 pixels")
                       .arg(width)
                       .arg(height));
        return std::nullopt;
    }
    const auto *source = reinterpret_cast<const uchar *>(bytes.data());
    // Source rows are tightly packed, while the image's rows are located through scanLine. This
    // product cannot overflow, since pixelBufferSize already accepted the whole buffer.
    const qsizetype rowBytes = qsizetype(width) * 4;
    for (int y = 0; y < height; ++y) {
        const uchar *from = source + y * rowBytes;
        uchar *to = image.scanLine(y);
        if (format == PixelFormat::rgba8888) {
            std::copy(from, from + rowBytes, to);
            continue;
        }
        // Swaps the first and third bytes: 10, 20, 30, 255 becomes 30, 20, 10, 255.
        for (qsizetype x = 0; x < rowBytes; x += 4) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
            to[x + 3] = from[x + 3];
        }
    }
    return image;
}

// Rounds toward zero to a multiple of scale: at scale 2, 7.5 gives 6 and -7.5 gives -6.
double placedOnImageGrid(double offset, double scale)
{
    if (scale == 0 || !std::isfinite(offset / scale))
        return offset;
    return std::trunc(offset / scale) * scale;
}

} // namespace kv
