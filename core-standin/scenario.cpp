#include "scenario.h"

#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <mutex>
#include <optional>

namespace standin {

namespace {

std::mutex g_mutex;
std::optional<QJsonObject> g_scenario;

QJsonObject readScenario()
{
    const QString path = qEnvironmentVariable("KALVENOR_STANDIN_SCENARIO");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kalvenor-standin: cannot read scenario %s: %s\n",
                     qPrintable(path), qPrintable(file.errorString()));
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        std::fprintf(stderr, "kalvenor-standin: scenario %s is not a JSON object: %s\n",
                     qPrintable(path), qPrintable(error.errorString()));
        return {};
    }
    return doc.object();
}

} // namespace

QJsonObject scenario()
{
    std::lock_guard lock(g_mutex);
    if (!g_scenario)
        g_scenario = readScenario();
    return *g_scenario;
}

void reloadScenario()
{
    std::lock_guard lock(g_mutex);
    g_scenario = readScenario();
}

} // namespace standin
