/*
 * Turns JSON members into typed values and builds JSON text member by member. The opt readers look
 * a key up, give none for an absent or null member and throw what wrongKind builds for another
 * kind. Integers pass through wholeNumber, which refuses without throwing; toInt turns that
 * refusal into an error. On the writing side a member's value becomes finished JSON text as it is
 * inserted, so toJson only joins the pieces.
 */
#include "utils/json_fields.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace kv {

namespace json {

namespace {

// The default branch covers undefined as well as null. The opt readers return before reaching it
// for either, but toInt can be handed such a value directly.
QString kindOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("null");
    }
}

JsonTypeError wrongKind(const QString &key, const QJsonValue &value, const QString &expected)
{
    // All three texts go into one arg call, so a "%2" inside a key is not taken for a placeholder.
    // The text "7" under "id" gives: "id" is a text, not an integer.
    return JsonTypeError(QStringLiteral("\"%1\" is %2, not %3").arg(key, kindOf(value), expected));
}

} // namespace

std::optional<QString> optText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw wrongKind(key, value, QStringLiteral("a text"));
    return value.toString();
}

QString text(const QJsonObject &object, const QString &key)
{
    return optText(object, key).value_or(QString());
}

qint64 toInt(const QJsonValue &value, const QString &what)
{
    // Below 2^53 (9007199254740992), so both limits convert to double exactly in wholeNumber's
    // comparison.
    constexpr qint64 limit = 8'999'999'999'999'999; // below 9e15
    if (const std::optional<qint64> number = wholeNumber(value, -limit, limit))
        return *number;
    throw wrongKind(what, value, QStringLiteral("an integer"));
}

std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // An infinity equals its own trunc, so it needs the isfinite test. 2.5 truncates to 2 and is
    // refused, 3.0 passes; min and max themselves are accepted.
    if (!std::isfinite(number) || std::trunc(number) != number || number < double(min) ||
        number > double(max))
        return std::nullopt;
    return qint64(number);
}

std::optional<int> intValue(const QJsonValue &value)
{
    const std::optional<qint64> number =
        wholeNumber(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return number ? std::optional<int>(int(*number)) : std::nullopt;
}

std::optional<qint64> optInt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return toInt(value, key);
}

std::optional<QJsonObject> optObject(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw wrongKind(key, value, QStringLiteral("an object"));
    return value.toObject();
}

QByteArray valueText(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar: written inside a list, then taken out of it.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Compact output puts one bracket on each side and no line break: "[true]" is 6 bytes, and the
    // 4 from index 1 are "true".
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace json

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    // An undefined value is written as null, so the key still appears in the output.
    return insertRaw(key, json::valueText(value.isUndefined() ? QJsonValue() : value));
}

// A known key gets the new text in its old place: inserting a, b, then a again still writes a
// first. The text is stored unchecked and must be one complete JSON value.
OrderedJsonObject &OrderedJsonObject::insertRaw(const QString &key, const QByteArray &jsonText)
{
    for (auto &member : m_members) {
        if (member.first == key) {
            member.second = jsonText;
            return *this;
        }
    }
    m_members.append({key, jsonText});
    return *this;
}

QStringList OrderedJsonObject::keys() const
{
    QStringList keys;
    for (const auto &member : m_members)
        keys.append(member.first);
    return keys;
}

QByteArray OrderedJsonObject::toJson() const
{
    QByteArray out("{");
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i > 0)
            out += ',';
        // The key goes through valueText too, which quotes it and escapes what a JSON string
        // cannot hold.
        out += json::valueText(m_members[i].first);
        out += ':';
        out += m_members[i].second;
    }
    out += '}';
    return out;
}

// Parses the written text back. QJsonObject sorts its keys, so the insertion order is lost here,
// and text that does not parse gives an empty object.
QJsonObject OrderedJsonObject::toObject() const
{
    return QJsonDocument::fromJson(toJson()).object();
}

QByteArray orderedJsonArray(const QList<OrderedJsonObject> &objects)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < objects.size(); ++i) {
        if (i > 0)
            out += ',';
        out += objects[i].toJson();
    }
    out += ']';
    return out;
}

} // namespace kv
