// A peer's pixel data: raw frames and cursor images of any stated size, the cursors made of
// them at the scales the views use, and a frame written over the one before.
#include "fuzz_support.h"
#include "models/session/image_model.h"
#include "models/window/window_context.h"
#include "platform/custom_cursor.h"
#include "utils/image.h"

#include <QRegion>
#include <QSet>

#include <array>
#include <cstring>
#include <limits>

namespace {

template <typename T> T take(const uint8_t *&data, std::size_t &size)
{
    T value{};
    const std::size_t n = std::min(sizeof(T), size);
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static kv::WindowContext *context = fuzz::lastingContext();
    // The scale is the view's, not the peer's: the custom scales (5 % to 1000 %), the
    // screens' factors, and values a broken view might give.
    constexpr std::array<double, 10> kScales{1.0,
                                             2.0,
                                             0.05,
                                             10.0,
                                             1.25,
                                             0.0,
                                             -1.0,
                                             1e300,
                                             std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity()};
    const auto width = take<int32_t>(data, size);
    const auto height = take<int32_t>(data, size);
    const auto flags = take<uint8_t>(data, size);
    const auto hotx = take<double>(data, size);
    const auto hoty = take<double>(data, size);
    const QByteArray pixels = fuzz::bytes(data, size);

    const auto format = flags & 1 ? kv::PixelFormat::bgra8888 : kv::PixelFormat::rgba8888;
    if (const std::optional<QImage> image =
            kv::decodeImageFromPixels(pixels, width, height, format))
        fuzz::check(image->width() == width && image->height() == height, "a wrong image size");

    // A frame written over the one before (the same bytes with some flipped) holds exactly
    // the new bytes, and the part it says changed holds every pixel that differs and lies in
    // the frame.
    QImage frame;
    QRegion changed;
    if (kv::decodeFrameInto(frame, pixels, width, height, &changed)) {
        fuzz::check(changed == QRegion(frame.rect()), "a new frame not changed all over");
        QByteArray next = pixels;
        for (qsizetype i = flags % 7; i < next.size(); i += 1 + (flags % 13) * 97)
            next[i] = char(next[i] ^ 0x41);
        const QImage before = frame.copy();
        fuzz::check(kv::decodeFrameInto(frame, next, width, height, &changed),
                    "a frame of the same size refused");
        fuzz::check(std::memcmp(frame.constBits(), next.constData(), std::size_t(next.size())) == 0,
                    "the frame's bytes not written");
        fuzz::check((changed - QRegion(frame.rect())).isEmpty(), "a change outside the frame");
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (std::memcmp(before.constScanLine(y) + x * 4, frame.constScanLine(y) + x * 4,
                                4) != 0)
                    fuzz::check(changed.contains(QPoint(x, y)), "a changed pixel not said");
    }

    kv::CursorData cursor{QStringLiteral("peer"), QString::number(flags), pixels, width, height,
                          QPointF(hotx, hoty)};
    QSet<QString> registered;
    kv::buildCursorOfCache(*context, registered, &cursor, kScales[(flags >> 1) % kScales.size()]);
    return 0;
}
