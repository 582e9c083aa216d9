// A peer's displays as its information and display events carry them: every number is taken
// only within a display's range, so that no size, position or scale comes out negative or
// unbounded, and no conversion of a number is undefined.
#include "fuzz_support.h"
#include "models/session/peer_info.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::optional<QList<kv::Display>> displays = kv::decodeDisplays(fuzz::text(data, size));
    if (!displays)
        return 0;
    for (const kv::Display &d : *displays) {
        fuzz::check(d.width >= 0 && d.height >= 0, "a display of negative size");
        fuzz::check(std::isfinite(d.x) && std::isfinite(d.y), "a display at no finite place");
        fuzz::check(d.scale >= 1 && std::isfinite(d.scale), "a display scale below 1");
        d.isOriginalResolution();
    }
    for (const bool scaled : {false, true}) {
        if (const std::optional<QRectF> rect = kv::boundingRect(*displays, scaled))
            fuzz::check(rect->width() >= 0 && rect->height() >= 0 &&
                            rect->width() < 1e9 && rect->height() < 1e9,
                        "the displays' rectangle is negative or unbounded");
    }
    return 0;
}
