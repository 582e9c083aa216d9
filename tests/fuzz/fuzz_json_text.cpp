// The core's events as JSON text: the parse that takes a long plain value without the parser
// gives the document and the error that Qt's parser gives over the whole text. Each '@' of the
// input stands for 1200 characters of base64, so that short inputs reach the long values.
#include "fuzz_support.h"

#include "utils/json_text.h"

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
    return 0;
}
