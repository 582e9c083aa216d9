// The stand-in core's scenario file: read anew, then every value in it read as each kind the
// handlers ask for.
#include "fuzz_support.h"
#include "scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

QString g_path;

// Reads the value at path as every kind, then the members of an object below it.
void readAll(const QString &path, int depth)
{
    standin::scenarioValue(path);
    standin::scenarioBool(path, true);
    standin::scenarioText(path, QStringLiteral("fallback"));
    standin::scenarioNumber(path, 1.5);
    standin::scenarioArray(path);
    const QJsonObject object = standin::scenarioObject(path);
    if (depth >= 4)
        return;
    int members = 0;
    for (auto it = object.begin(); it != object.end() && members < 32; ++it, ++members)
        readAll(path.isEmpty() ? it.key() : path + u'.' + it.key(), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir dir;
    g_path = dir.filePath(QStringLiteral("scenario.json"));
    qputenv("KALVENOR_STANDIN_SCENARIO", QFile::encodeName(g_path));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    QFile file(g_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();
    standin::reloadScenario();
    const QJsonObject root = standin::scenario();
    int members = 0;
    for (auto it = root.begin(); it != root.end() && members < 32; ++it, ++members)
        readAll(it.key(), 1);
    return 0;
}
