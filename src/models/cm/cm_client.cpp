/*
 * Converts a client record between the core's JSON and the Client struct, and derives its kind.
 * Reading goes through the strict json helpers, so a bad record throws before any Client reaches
 * the caller. Both writers, toJson and toJsonText, take their keys and values from fields(), which
 * keeps them in agreement.
 */
#include "models/cm/cm_client.h"

#include "models/window/json_strict.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace kv {

Client Client::fromJson(const QJsonObject &json)
{
    using namespace json;
    Client c;
    const qint64 id = requireInt(json, u"id");
    // The id is read as 64 bits and checked before it is narrowed: 2147483648 throws here instead
    // of turning into another client's id.
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max())
        throw DecodeError("\"id\" is out of range");
    c.id = int(id);
    c.authorized = requireBool(json, u"authorized");
    c.isFileTransfer = requireBool(json, u"is_file_transfer");
    c.isViewCamera = requireBool(json, u"is_view_camera");
    // The one key that may be missing or null; a value of another type still throws through
    // requireBool.
    const QJsonValue terminal = json.value(u"is_terminal");
    c.isTerminal =
        terminal.isUndefined() || terminal.isNull() ? false : requireBool(json, u"is_terminal");
    c.portForward = requireString(json, u"port_forward");
    c.name = requireString(json, u"name");
    c.peerId = requireString(json, u"peer_id");
    c.keyboard = requireBool(json, u"keyboard");
    c.clipboard = requireBool(json, u"clipboard");
    c.audio = requireBool(json, u"audio");
    c.file = requireBool(json, u"file");
    c.restart = requireBool(json, u"restart");
    c.recording = requireBool(json, u"recording");
    c.blockInput = requireBool(json, u"block_input");
    c.disconnected = requireBool(json, u"disconnected");
    c.fromSwitch = requireBool(json, u"from_switch");
    c.inVoiceCall = requireBool(json, u"in_voice_call");
    c.incomingVoiceCall = requireBool(json, u"incoming_voice_call");
    return c;
}

namespace {

// One field as JSON text: a key or a value, escaped as JSON escapes it.
QString jsonFragment(const QJsonValue &value)
{
    // QJsonDocument takes an array or an object at its top level, so the value is wrapped in a
    // one-element array and the brackets are cut off again: the text a"b becomes ["a\"b"], then
    // "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QList<std::pair<QString, QJsonValue>> Client::fields() const
{
    // The order here is the key order of toJsonText. A new field must be added both here and in
    // fromJson to survive a round trip.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("authorized"), authorized},
            {QStringLiteral("is_file_transfer"), isFileTransfer},
            {QStringLiteral("is_view_camera"), isViewCamera},
            {QStringLiteral("is_terminal"), isTerminal},
            {QStringLiteral("port_forward"), portForward},
            {QStringLiteral("name"), name},
            {QStringLiteral("peer_id"), peerId},
            {QStringLiteral("keyboard"), keyboard},
            {QStringLiteral("clipboard"), clipboard},
            {QStringLiteral("audio"), audio},
            {QStringLiteral("file"), file},
            {QStringLiteral("restart"), restart},
            {QStringLiteral("recording"), recording},
            {QStringLiteral("block_input"), blockInput},
            {QStringLiteral("disconnected"), disconnected},
            {QStringLiteral("from_switch"), fromSwitch},
            {QStringLiteral("in_voice_call"), inVoiceCall},
            {QStringLiteral("incoming_voice_call"), incomingVoiceCall}};
}

QJsonObject Client::toJson() const
{
    QJsonObject json;
    for (const auto &[key, value] : fields())
        json.insert(key, value);
    return json;
}

QString Client::toJsonText() const
{
    QStringList parts;
    // The text is joined by hand because QJsonObject would sort the keys.
    for (const auto &[key, value] : fields())
        parts.append(jsonFragment(key) + u':' + jsonFragment(value));
    return u'{' + parts.join(u',') + u'}';
}

ClientType Client::type() const
{
    // The first match wins: a file-transfer client with a port_forward text is still of type file.
    // A client with no flag and an empty port_forward is remote.
    if (isFileTransfer)
        return ClientType::file;
    if (isViewCamera)
        return ClientType::camera;
    if (isTerminal)
        return ClientType::terminal;
    if (!portForward.isEmpty())
        return ClientType::portForward;
    return ClientType::remote;
}

QString getLoginDialogTag(int id)
{
    return QStringLiteral("LOGIN") + QString::number(id);
}

} // namespace kv
