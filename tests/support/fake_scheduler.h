// A scheduler for FfiModel's timers that runs nothing by itself: the test looks at what is
// pending and fires it.
#pragma once

#include "models/session/model.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace testing {

struct FakeScheduler {
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> run;
        std::weak_ptr<void> handle;
    };
    std::vector<Pending> scheduled;

    kv::FfiModel::Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> run) {
            auto handle = std::make_shared<int>(0);
            scheduled.push_back({delay, std::move(run), handle});
            return std::shared_ptr<void>(handle);
        };
    }
    // Whether the call scheduled i-th is still to run (its handle was not dropped).
    bool pending(std::size_t i) const { return !scheduled.at(i).handle.expired(); }
};

} // namespace testing
