// The toolkit's screens replaced, for as long as the object lives, by the stand-in's two
// local displays, so that a window may be placed on the second one.
#pragma once

#include "platform/screens.h"

namespace testing {

struct TwoScreens {
    TwoScreens()
    {
        kv::setScreenListProvider([] {
            return QList<kv::ScreenInfo>{
                {QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080), 1.0},
                {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1024), 1.0}};
        });
    }
    ~TwoScreens() { kv::setScreenListProvider({}); }
    TwoScreens(const TwoScreens &) = delete;
    TwoScreens &operator=(const TwoScreens &) = delete;
};

} // namespace testing
