#include "models/session/privacy_toggle.h"

#include "models/window/window_context.h"

namespace kv {

QDateTime &togglePrivacyModeTime(WindowContext &context)
{
    struct Time {
        QDateTime value = QDateTime::currentDateTime().addSecs(-3600);
    };
    SharedRegistry &registry = context.registry();
    if (!registry.find<Time>())
        registry.put(std::make_shared<Time>());
    return registry.find<Time>()->value;
}

bool privacyToggleSettled(WindowContext &context, const QDateTime &now)
{
    return togglePrivacyModeTime(context).msecsTo(now) > kPrivacyToggleSettleTime.count();
}

} // namespace kv
