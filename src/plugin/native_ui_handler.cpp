/*
 * Answers false for every event and reads neither of its arguments.
 */
#include "plugin/native_ui_handler.h"

namespace kv {

bool NativeUiHandler::onEvent(WindowContext &context, const QJsonObject &event)
{
    Q_UNUSED(context);
    Q_UNUSED(event);
    return false;
}

} // namespace kv
