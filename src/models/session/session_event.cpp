#include "models/session/session_event.h"

#include "utils/base64_text.h"
#include "utils/json_text.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace kv {

PreparedSessionEvent prepareSessionEvent(EventToUI item)
{
    PreparedSessionEvent prepared{std::move(item), {}, false, {}, std::nullopt};
    const EventToUI_Event *event = prepared.item.asEvent();
    if (!event || event->field0 == u"close")
        return prepared;
    QJsonParseError error;
    // A terminal's output is most of what the session's events carry: its text is taken
    // without the parser's walk over every character.
    const QJsonDocument doc = parseJsonText(event->field0, &error);
    if (!doc.isObject()) {
        prepared.parseError = doc.isNull() ? error.errorString() : QStringLiteral("not an object");
        return prepared;
    }
    prepared.object = doc.object();
    prepared.isObject = true;
    if (prepared.object.value(u"name").toString() != u"terminal_response" ||
        prepared.object.value(u"type").toString() != u"data")
        return prepared;
    const QJsonValue data = prepared.object.value(u"data");
    if (data.isString())
        prepared.terminalOutput = decodePaddedBase64(data.toString());
    return prepared;
}

} // namespace kv
