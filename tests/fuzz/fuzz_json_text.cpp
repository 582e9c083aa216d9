// The core's events as JSON text: the parse that takes a long plain value without the parser
// gives the document and the error that Qt's parser gives over the whole text. Each '@' of the
// input stands for 1200 characters of base64, so that short inputs reach the long values.
// The same text as a session event: a terminal's output is decoded early only from a
// terminal's "data" event, into the bytes its base64 gives.
#include "fuzz_support.h"

#include "models/session/session_event.h"
#include "utils/json_text.h"

#include <QJsonObject>
#include <QJsonParseError>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    QString text = fuzz::text(data, size);
    text.replace(u'@', QString(1200, u'Q'));
    QJsonParseError expectedError;
    const QJsonDocument expected = QJsonDocument::fromJson(text.toUtf8(), &expectedError);
    QJsonParseError error;
    const QJsonDocument document = kv::parseJsonText(text, &error);
    if (document != expected || error.error != expectedError.error ||
        error.offset != expectedError.offset) {
        std::fprintf(stderr, "fuzz_json_text: differs from Qt's parser\n");
        std::abort();
    }
    const kv::PreparedSessionEvent event = kv::prepareSessionEvent(EventToUI::event(text));
    if (event.isObject != (expected.isObject() && text != u"close") ||
        (event.isObject && event.object != expected.object())) {
        std::fprintf(stderr, "fuzz_json_text: the session event differs from Qt's parser\n");
        std::abort();
    }
    if (event.terminalOutput) {
        const QJsonObject object = expected.object();
        const QByteArray data = object.value(u"data").toString().toLatin1();
        if (object.value(u"name").toString() != u"terminal_response" ||
            object.value(u"type").toString() != u"data" ||
            *event.terminalOutput != QByteArray::fromBase64(data)) {
            std::fprintf(stderr, "fuzz_json_text: terminal output decoded wrongly\n");
            std::abort();
        }
    }
    return 0;
}
