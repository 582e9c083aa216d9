// A clock for the gesture recognizers that moves only when the test says so (due calls run in
// the order of their time), and touch records to feed them.
#pragma once

#include "views/session/gestures.h"

#include <functional>
#include <memory>
#include <vector>

namespace testing {

struct FakeGestureClock {
    qint64 now = 0;
    struct Pending {
        qint64 due;
        int order;
        std::function<void()> run;
        std::weak_ptr<void> handle;
    };
    std::vector<Pending> pending;
    int order = 0;

    kv::GestureClock clock()
    {
        return {[this] { return now; },
                [this](std::chrono::milliseconds delay, std::function<void()> run) {
                    auto handle = std::make_shared<int>(0);
                    pending.push_back({now + delay.count(), order++, std::move(run), handle});
                    return std::shared_ptr<void>(handle);
                }};
    }

    void advance(qint64 ms)
    {
        const qint64 end = now + ms;
        for (;;) {
            auto next = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->handle.expired() || it->due > end)
                    continue;
                if (next == pending.end() || it->due < next->due ||
                    (it->due == next->due && it->order < next->order))
                    next = it;
            }
            if (next == pending.end())
                break;
            now = next->due;
            std::function<void()> run = std::move(next->run);
            pending.erase(next);
            run();
        }
        now = end;
        std::erase_if(pending, [](const Pending &p) { return p.handle.expired(); });
    }
};

// A touch record at (x, y), global and local alike; a release holds no button.
inline kv::GesturePointerEvent touchRecord(kv::GesturePointerEvent::Type type, int pointer,
                                           double x, double y, qint64 now)
{
    kv::GesturePointerEvent e;
    e.type = type;
    e.pointer = pointer;
    e.position = e.localPosition = QPointF(x, y);
    e.buttons = type == kv::GesturePointerEvent::Type::up ? 0 : 1;
    e.timeStamp = now;
    return e;
}

} // namespace testing
