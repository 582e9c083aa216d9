/*
 * Serves typed reads of a JSON scenario that comes from a file with run-time overrides laid over
 * it. The typed readers go through scenarioValue, which walks a dotted path in the merged object
 * that scenario returns. One store, guarded by its mutex, holds the file's object, the overrides
 * and the merged result. Whatever changes the first two drops the merged result, and the next read
 * makes it again.
 */
#include "scenario.h"

#include <cmath>
#include <cstdio>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

namespace standin {

namespace {

// Made once and never destroyed: the worker may read the scenario while statics go at exit.
struct Store {
    std::mutex mutex;
    // Empty until the first read. A missing or faulty file is kept as an empty object, so it is
    // not tried again until reloadScenario.
    std::optional<QJsonObject> scenario;
    // Run-time overrides by dotted path, and the scenario with them applied (made on demand).
    QMap<QString, QJsonValue> overrides;
    // Must be reset with every change to the other two, or readers would go on seeing old values.
    std::optional<QJsonObject> effective;
};

Store &store()
{
    // The language makes the first call build the store once, even when threads race for it.
    static auto *s = new Store;
    return *s;
}

// value put at the dotted path inside object; objects on the way are made when missing.
QJsonObject withValueAt(QJsonObject object, QStringView path, const QJsonValue &value)
{
    // Handles one key per call: "peers.online" set to true in an empty object gives {"peers":
    // {"online": true}}.
    const qsizetype dot = path.indexOf(u'.');
    const QString key = (dot < 0 ? path : path.left(dot)).toString();
    if (dot < 0) {
        object.insert(key, value);
        return object;
    }
    // Siblings on the way are kept, but a value that is not an object counts as empty here and is
    // replaced by one.
    object.insert(key, withValueAt(object.value(key).toObject(), path.mid(dot + 1), value));
    return object;
}

QJsonObject readScenario()
{
    const QString path = qEnvironmentVariable("KALVENOR_STANDIN_SCENARIO");
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kalvenor-standin: cannot read scenario %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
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
    // The mutex is not recursive, so nothing called while it is held may call back into the
    // functions that lock it.
    std::lock_guard lock(store().mutex);
    if (!store().scenario)
        store().scenario = readScenario();
    if (!store().effective) {
        QJsonObject effective = *store().scenario;
        // The map is sorted by path, so "peers" is applied before "peers.online" and the narrower
        // override lands inside the wider one.
        for (auto it = store().overrides.cbegin(); it != store().overrides.cend(); ++it)
            effective = withValueAt(effective, it.key(), it.value());
        store().effective = effective;
    }
    return *store().effective;
}

void reloadScenario()
{
    std::lock_guard lock(store().mutex);
    store().scenario = readScenario();
    // The overrides stay, and are applied to the new file's object at the next read.
    store().effective.reset();
}

bool overrideScenario(const QString &path, const QJsonValue &value)
{
    // Splitting "a..b" or "a." gives an empty part, which is refused before anything changes.
    const QStringList parts = path.split(u'.');
    if (path.isEmpty() || parts.contains(QString()))
        return false;
    std::lock_guard lock(store().mutex);
    if (value.isUndefined())
        store().overrides.remove(path);
    else
        store().overrides.insert(path, value);
    // Clearing a path that had no override also comes here and returns true.
    store().effective.reset();
    return true;
}

void clearScenarioOverrides()
{
    std::lock_guard lock(store().mutex);
    store().overrides.clear();
    store().effective.reset();
}

QJsonObject scenarioOverrides()
{
    std::lock_guard lock(store().mutex);
    QJsonObject out;
    for (auto it = store().overrides.cbegin(); it != store().overrides.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace standin

namespace standin {

QJsonValue scenarioValue(QStringView path)
{
    QJsonValue value = scenario();
    // The walk works on one snapshot, so a change made meanwhile cannot mix old and new values.
    // Lists are not entered: a path that goes on past one is undefined.
    for (QStringView part : path.split(u'.')) {
        if (!value.isObject())
            return QJsonValue(QJsonValue::Undefined);
        value = value.toObject().value(part);
    }
    return value;
}

bool scenarioBool(QStringView path, bool fallback)
{
    const QJsonValue value = scenarioValue(path);
    if (value.isBool())
        return value.toBool();
    // Any number but zero counts as true, so 0.5 does too.
    if (value.isDouble())
        return value.toDouble() != 0;
    if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"y" || text == u"1" || text == u"yes")
            return true;
        // An empty text means false here, not absent; unknown texts fall through to the fallback.
        if (text.isEmpty() || text == u"false" || text == u"n" || text == u"0" || text == u"no")
            return false;
    }
    return fallback;
}

QString scenarioText(QStringView path, const QString &fallback)
{
    const QJsonValue value = scenarioValue(path);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // Only a whole number within qint64's range may be converted to it.
        if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d))
            return QString::number(qint64(d));
        // Seventeen significant digits are enough to read the same double back, at the price of
        // longer texts: 0.1 becomes "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Object:
    case QJsonValue::Array:
        return jsonText(value);
    default:
        return fallback;
    }
}

double scenarioNumber(QStringView path, double fallback)
{
    const QJsonValue value = scenarioValue(path);
    if (value.isDouble())
        return value.toDouble();
    // Numbers written as text are accepted too. Qt also parses "inf" and "nan", which is why
    // scenarioInteger checks for finite values.
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().toDouble(&ok);
        if (ok)
            return d;
    }
    return fallback;
}

qint64 scenarioInteger(QStringView path, qint64 fallback, qint64 min, qint64 max)
{
    const double d = scenarioNumber(path, double(fallback));
    // Checked before the cast: NaN, infinities and values out of range take the fallback.
    if (!std::isfinite(d) || d < double(min) || d > double(max)) {
        std::fprintf(stderr, "kalvenor-standin: the scenario's %s is out of range; using %lld\n",
                     qPrintable(path.toString()), static_cast<long long>(fallback));
        return fallback;
    }
    // The range was checked before the cut: with a maximum of 10, 9.9 gives 9, but 10.5 gives the
    // fallback.
    return qint64(std::trunc(d));
}

QJsonObject scenarioObject(QStringView path)
{
    return scenarioValue(path).toObject();
}

QJsonArray scenarioArray(QStringView path)
{
    return scenarioValue(path).toArray();
}

// Meant for objects and lists only; a plain value such as a number or null comes out as "{}".
QString jsonText(const QJsonValue &value)
{
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

} // namespace standin
