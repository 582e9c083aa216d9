/*
 * Turns the terminal_id of a JSON event into an int, accepting a JSON number or a decimal text; 0
 * stands for an id that is absent or unreadable.
 */
#include "models/terminal_model.h"

#include "utils/debug_log.h"

namespace kv {

int TerminalModel::getTerminalIdFromEvt(const QJsonObject &evt)
{
    const QJsonValue id = evt.value(u"terminal_id");
    if (id.isDouble())
        return id.toInt();
    bool ok = false;
    const int number = id.toString().toInt(&ok);
    if (id.isString() && ok)
        return number;
    debugPrint(QStringLiteral("[TerminalModel] Invalid terminal_id in event: ") +
               (id.isUndefined() ? QStringLiteral("none") : id.toVariant().toString()));
    return 0;
}

} // namespace kv
