// Delayed calls on the window's event loop, through a replaceable scheduler so that code
// with timing rules can be driven by tests without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kv {

// Runs a call after a delay; dropping the answered handle cancels it.
using Scheduler =
    std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>;

// The event loop's scheduler: a one-shot timer per call.
std::shared_ptr<void> scheduleOnTimer(std::chrono::milliseconds delay, std::function<void()> run);

} // namespace kv
