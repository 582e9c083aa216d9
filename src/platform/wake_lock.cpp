#include "platform/wake_lock.h"

#include "window_context.h"

namespace kv {

namespace {
struct WakeLockHolder {
    std::shared_ptr<WakeLock> lock;
};
} // namespace

WakeLock &wakeLockOf(WindowContext &context)
{
    if (WakeLockHolder *holder = context.registry().find<WakeLockHolder>())
        return *holder->lock;
    auto holder = std::make_shared<WakeLockHolder>();
    holder->lock = std::make_shared<CountingWakeLock>();
    return *context.registry().put(std::move(holder)).lock;
}

void setWakeLock(WindowContext &context, std::shared_ptr<WakeLock> lock)
{
    context.registry().remove<WakeLockHolder>();
    auto holder = std::make_shared<WakeLockHolder>();
    holder->lock = std::move(lock);
    context.registry().put(std::move(holder));
}

} // namespace kv
