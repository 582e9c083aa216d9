// Reading JSON members strictly by kind, and writing JSON objects whose keys keep the order
// they were inserted in (the account server and the core's caches read them in that order).
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kv {

// A present JSON value of the wrong kind.
class JsonTypeError : public std::runtime_error {
public:
    explicit JsonTypeError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

namespace json {

// The text under key: none when absent or null; throws JsonTypeError for another kind.
std::optional<QString> optText(const QJsonObject &object, const QString &key);
// The text under key, or an empty text when absent or null.
QString text(const QJsonObject &object, const QString &key);
// The integer under key: none when absent or null; throws for anything but a whole number.
std::optional<qint64> optInt(const QJsonObject &object, const QString &key);
// The value as a whole number; throws JsonTypeError naming what for otherwise.
qint64 toInt(const QJsonValue &value, const QString &what);
// The value as a whole number from min to max (both within +-2^53, where every whole
// number is a double); none for another kind, a fraction, NaN, an infinity or a number out of
// range. Checked before any cast: converting such a double to an integer is undefined.
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 min, qint64 max);
// The same within int's range.
std::optional<int> intValue(const QJsonValue &value);
// The object under key: none when absent or null; throws for another kind.
std::optional<QJsonObject> optObject(const QJsonObject &object, const QString &key);

// The JSON text of one value (compact).
QByteArray valueText(const QJsonValue &value);

} // namespace json

// A JSON object that writes its keys in insertion order.
class OrderedJsonObject {
public:
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);
    // A value given as its JSON text already (a nested ordered object or list).
    OrderedJsonObject &insertRaw(const QString &key, const QByteArray &jsonText);

    QStringList keys() const;
    QByteArray toJson() const;
    QJsonObject toObject() const;

private:
    QList<QPair<QString, QByteArray>> m_members;
};

// The JSON text of a list of ordered objects.
QByteArray orderedJsonArray(const QList<OrderedJsonObject> &objects);

} // namespace kv
