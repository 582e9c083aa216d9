/*
 * Writes a peer's session state as the text of a JSON object and reads it back. The writer joins
 * the members by hand to fix their order, as a QJsonObject would sort them; the reader takes them
 * in any order but needs all eight, each of the right type. Reading is all or nothing: a failure
 * is logged and gives nullopt, so a caller never gets partly filled data.
 */
#include "models/session/cached_peer_data.h"

#include "utils/debug_log.h"

#include <QJsonDocument>

#include <stdexcept>

namespace kv {

namespace {

QString compact(const QJsonValue &value)
{
    // A JSON document holds an object or an array: wrap, write, unwrap.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The value true is written as [true] and leaves true once the first and last byte are cut.
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

QString member(const char *key, const QJsonValue &value)
{
    // The key goes through compact as well, which puts it in quotes: "secure" with true gives
    // "secure":true.
    return compact(QString::fromLatin1(key)) + u':' + compact(value);
}

QJsonValue required(const QJsonObject &object, const char *key, QJsonValue::Type type)
{
    // An absent key gives an undefined value, whose type differs from those asked for, so a
    // missing member, a null and a wrong type fail alike.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.type() != type)
        throw std::runtime_error(std::string("'") + key + "' is missing or of another type");
    return value;
}

} // namespace

QString CachedPeerData::toString() const
{
    QJsonArray cursors;
    for (const QJsonObject &cursor : cursorDataList)
        cursors.append(cursor);
    // This is an ordinary JSON object, so the permissions come out sorted by name; only the outer
    // members have a fixed order.
    QJsonObject granted;
    for (auto it = permissions->cbegin(); it != permissions->cend(); ++it)
        granted.insert(it.key(), it.value());
    const QStringList members = {member("updatePrivacyMode", updatePrivacyMode),
                                 member("peerInfo", peerInfo),
                                 member("cursorDataList", cursors),
                                 member("lastCursorId", lastCursorId),
                                 member("permissions", granted),
                                 member("secure", secure),
                                 member("direct", direct),
                                 member("streamType", streamType)};
    return u'{' + members.join(u',') + u'}';
}

std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text)
{
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        // A text that can't be parsed gives a null document and the parser's message; a valid
        // array is not null and is reported as "not an object".
        if (!doc.isObject())
            throw std::runtime_error(doc.isNull() ? error.errorString().toStdString()
                                                  : std::string("not an object"));
        const QJsonObject object = doc.object();
        CachedPeerData data;
        data.updatePrivacyMode =
            required(object, "updatePrivacyMode", QJsonValue::Object).toObject();
        data.peerInfo = required(object, "peerInfo", QJsonValue::Object).toObject();
        for (const QJsonValue &cursor :
             required(object, "cursorDataList", QJsonValue::Array).toArray()) {
            // The check is needed because toObject would quietly turn another kind of value into
            // an empty object.
            if (!cursor.isObject())
                throw std::runtime_error("a cursor data item is not an object");
            data.cursorDataList.append(cursor.toObject());
        }
        data.lastCursorId = required(object, "lastCursorId", QJsonValue::Object).toObject();
        const QJsonObject granted = required(object, "permissions", QJsonValue::Object).toObject();
        for (auto it = granted.begin(); it != granted.end(); ++it) {
            // In the same way toBool would read a text or number as false, and a malformed
            // permission would pass for a refused one.
            if (!it.value().isBool())
                throw std::runtime_error("a permission is not a bool");
            data.permissions->insert(it.key(), it.value().toBool());
        }
        data.secure = required(object, "secure", QJsonValue::Bool).toBool();
        data.direct = required(object, "direct", QJsonValue::Bool).toBool();
        data.streamType = required(object, "streamType", QJsonValue::String).toString();
        return data;
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to parse CachedPeerData: ") +
                   QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

} // namespace kv
