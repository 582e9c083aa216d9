// The stand-in core's control plane: a request line as its socket reads it, and the answer.
#include "control.h"
#include "fuzz_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    fuzz::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return 0;
    const QJsonObject answer = standin::handleControlRequest(doc.object());
    fuzz::check(answer.contains(QStringLiteral("ok")), "an answer without \"ok\"");
    return 0;
}
