#include "utils/window_toasts.h"

#include "window_context.h"

namespace kv {

namespace {

class NoToasts : public WindowToasts {
public:
    void showToast(const QString &) override {}
    void showRedTextToast(const QString &) override {}
    void showCoreToast(const QString &, bool, std::chrono::milliseconds) override {}
};

} // namespace

WindowToasts &windowToasts(WindowContext &context)
{
    // Only an entry registered under the WindowToasts type itself is found, not one under a
    // derived class.
    if (WindowToasts *toasts = context.registry().find<WindowToasts>())
        return *toasts;
    // Stateless, so one serves every window.
    static NoToasts none;
    return none;
}

} // namespace kv
