// Strict reading of JSON records that come from outside (the core, a peer, a plugin): a key
// that is missing or holds another kind of value fails the whole record with a DecodeError
// naming the key, so that nothing half-read is ever used.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace kv::json {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSON number without a fraction, within the range of a 64-bit integer. 1024 and 1024.0
// are the same number in JSON and both pass; 1.5, "1" and true do not.
qint64 requireInt(const QJsonObject &object, QStringView key);
// Any JSON number.
double requireNumber(const QJsonObject &object, QStringView key);
QString requireString(const QJsonObject &object, QStringView key);
bool requireBool(const QJsonObject &object, QStringView key);
QJsonArray requireArray(const QJsonObject &object, QStringView key);
QJsonObject requireObject(const QJsonObject &object, QStringView key);
// An element of an array that must be an object.
QJsonObject requireObject(const QJsonValue &value, QStringView what);

// The text must hold a JSON object (or array); anything else fails with the parser's reason.
QJsonObject parseObject(const QString &text);
QJsonArray parseArray(const QString &text);

} // namespace kv::json
