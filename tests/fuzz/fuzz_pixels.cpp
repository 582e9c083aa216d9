// A peer's pixel data: raw frames and cursor images of any stated size, and the cursors made
// of them at the scales the views use.
#include "fuzz_support.h"
#include "native/custom_cursor.h"
#include "utils/image.h"
#include "window_context.h"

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

    kv::CursorData cursor{QStringLiteral("peer"), QString::number(flags), pixels, width, height,
                          QPointF(hotx, hoty)};
    QSet<QString> registered;
    kv::buildCursorOfCache(*context, registered, &cursor, kScales[(flags >> 1) % kScales.size()]);
    return 0;
}
