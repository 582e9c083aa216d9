/*
 * Parses JSON text and reads typed members from it, throwing a DecodeError at the first mismatch.
 * The require functions share one path: member finds the key or fails, a type test follows, and
 * only then is the value converted, so Qt's silent default for a wrong type is not reached. No
 * value is converted from one kind to another.
 */
#include "models/window/json_strict.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace kv::json {

namespace {

// Does not return, so callers may use the value right after their test. The expected text brings
// its own article: "port" with "an integer" reads "port" is missing or not an integer.
[[noreturn]] void fail(QStringView key, const char *expected)
{
    throw DecodeError(QStringLiteral("type error: \"%1\" is missing or not %2")
                          .arg(key.toString(), QLatin1String(expected))
                          .toStdString());
}

QJsonValue member(const QJsonObject &object, QStringView key, const char *expected)
{
    const auto it = object.constFind(key);
    // Only an absent key fails here; a key that holds null is returned and then fails the caller's
    // type test.
    if (it == object.constEnd())
        fail(key, expected);
    return it.value();
}

QJsonDocument parse(const QString &text, const char *expected)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(("json.decode fail(): " + error.errorString()).toStdString());
    // Just the first letter of expected is looked at, so it must begin with o for an object or a
    // for an array; another word would switch the test off.
    if ((expected[0] == 'o' && !doc.isObject()) || (expected[0] == 'a' && !doc.isArray()))
        throw DecodeError(std::string("json.decode fail(): not ") + expected);
    return doc;
}

} // namespace

qint64 requireInt(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "an integer");
    if (!value.isDouble())
        fail(key, "an integer");
    // The double serves the checks only: 9007199254740993 would come out of it as
    // 9007199254740992, which is why the result is read separately below.
    const double number = value.toDouble();
    // 2^63 is the first double beyond the range; anything below it converts exactly.
    if (!std::isfinite(number) || number != std::trunc(number) || number >= 9223372036854775808.0 ||
        number < -9223372036854775808.0)
        fail(key, "an integer");
    // Large integers keep every digit when read as integers.
    return value.toInteger(qint64(number));
}

double requireNumber(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "a number");
    if (!value.isDouble())
        fail(key, "a number");
    return value.toDouble();
}

QString requireString(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "a text");
    if (!value.isString())
        fail(key, "a text");
    return value.toString();
}

bool requireBool(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "a boolean");
    if (!value.isBool())
        fail(key, "a boolean");
    return value.toBool();
}

QJsonArray requireArray(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "a list");
    if (!value.isArray())
        fail(key, "a list");
    return value.toArray();
}

QJsonObject requireObject(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = member(object, key, "an object");
    if (!value.isObject())
        fail(key, "an object");
    return value.toObject();
}

QJsonObject requireObject(const QJsonValue &value, QStringView what)
{
    // An array element has no key, so the caller's name for it takes the key's place in the
    // message.
    if (!value.isObject())
        fail(what, "an object");
    return value.toObject();
}

QJsonObject parseObject(const QString &text)
{
    // parse has already refused everything but an object, so object() cannot give its empty
    // fallback here.
    return parse(text, "object").object();
}

QJsonArray parseArray(const QString &text)
{
    return parse(text, "array").array();
}

} // namespace kv::json
