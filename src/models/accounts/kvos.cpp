/*
 * Converts between the account server's JSON and the plain records the account models work with.
 * Reading goes through the json:: helpers, and names and notes are cut on the way in, so later
 * code holds the shortened texts. Writing builds an OrderedJsonObject for the login body, the
 * stored user and the device-group cache. A device takes one step more: PeerPayload is read first,
 * and toPeer maps it onto the Peer shown in the lists. The functions share no state.
 */
#include "models/accounts/kvos.h"

#include "models/window/native_model.h"
#include "utils/debug_log.h"
#include "utils/outside_text.h"

#include <QJsonDocument>

namespace kv {

UserStatus userStatusFromCode(std::optional<qint64> code)
{
    // An empty optional equals no number, so a missing code fails both tests and ends as normal,
    // just as an unknown 2 does.
    if (code == 0)
        return UserStatus::kDisabled;
    if (code == -1)
        return UserStatus::kUnverified;
    return UserStatus::kNormal;
}

int userStatusCode(UserStatus status)
{
    // The cast works because the enumerators carry the server's codes; renumbering them would
    // change what is stored. An unknown code is not kept: a 2 read as normal is written back as 1.
    return int(status);
}

UserPayload UserPayload::fromJson(const QJsonObject &json)
{
    UserPayload user;
    user.name = cutName(json::text(json, QStringLiteral("name")));
    user.email = cutName(json::text(json, QStringLiteral("email")));
    // Accepted as texts and not kept.
    json::optText(json, QStringLiteral("note"));
    json::optText(json, QStringLiteral("verifier"));
    user.status = userStatusFromCode(json::optInt(json, QStringLiteral("status")));
    const QJsonValue admin = json.value(QStringLiteral("is_admin"));
    // Unlike the other fields, a value of the wrong kind does not fail the read: 1 or "true"
    // simply gives no administrator rights.
    user.isAdmin = admin.isBool() && admin.toBool();
    return user;
}

OrderedJsonObject UserPayload::toJson() const
{
    // Email and isAdmin are left out, so neither can be restored from the stored text at the next
    // start.
    OrderedJsonObject json;
    json.insert(QStringLiteral("name"), name)
        .insert(QStringLiteral("status"), userStatusCode(status));
    return json;
}

OrderedJsonObject UserPayload::toGroupCacheJson() const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("name"), name);
    return json;
}

std::optional<QString> platformOfOs(const QJsonValue &os)
{
    if (os.isUndefined() || os.isNull())
        return std::nullopt;
    // A value that is not a text is compared in its JSON form rather than refused.
    const QString text = os.isString() ? os.toString() : QString::fromUtf8(json::valueText(os));
    // The part before " / " must match whole: "windows / 10" gives "windows", but "Windows 11" has
    // no separator, stays whole and ends without a platform. split returns at least one part, so
    // first() is valid even for an empty text.
    const QString first = text.split(QStringLiteral(" / ")).first().toLower();
    if (first == u"windows")
        return QStringLiteral("Windows");
    if (first == u"linux")
        return QStringLiteral("Linux");
    if (first == u"macos")
        return QStringLiteral("Mac OS");
    if (first == u"android")
        return QStringLiteral("Android");
    // Linux alone is also looked for anywhere in the text, so "Ubuntu Linux 22.04" is still
    // recognised.
    if (text.toLower().contains(QStringLiteral("linux")))
        return QStringLiteral("Linux");
    return std::nullopt;
}

PeerPayload PeerPayload::fromJson(const QJsonObject &json)
{
    PeerPayload peer;
    peer.id = json::text(json, QStringLiteral("id"));
    const QJsonValue info = json.value(QStringLiteral("info"));
    // Anything but an object becomes an empty one, so a device without usable info is kept and
    // toPeer falls back to its defaults.
    peer.info = info.isObject() ? info.toObject() : QJsonObject();
    // The results of these two reads are dropped; they are made for the type check, so a wrong
    // kind still fails the device.
    json::optInt(json, QStringLiteral("status"));
    json::optText(json, QStringLiteral("user"));
    peer.loginName = cutName(json::text(json, QStringLiteral("user_name")));
    peer.device_group_name = cutName(json::text(json, QStringLiteral("device_group_name")));
    peer.note = cutNote(json::text(json, QStringLiteral("note")));
    return peer;
}

Peer PeerPayload::toPeer() const
{
    const std::optional<QString> platform = platformOfOs(info.value(QStringLiteral("os")));
    const QJsonValue username = info.value(QStringLiteral("username"));
    const QJsonValue hostname = info.value(QStringLiteral("device_name"));
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("loginName"), loginName},
        {QStringLiteral("username"), username.isUndefined() ? QJsonValue(QString()) : username},
        {QStringLiteral("platform"), platform ? QJsonValue(*platform) : QJsonValue()},
        {QStringLiteral("hostname"), hostname.isUndefined() ? QJsonValue() : hostname},
        {QStringLiteral("device_group_name"), device_group_name},
        {QStringLiteral("note"), note},
    };
    return Peer::fromJson(json);
}

DeviceGroupPayload DeviceGroupPayload::fromJson(const QJsonObject &json)
{
    return DeviceGroupPayload{cutName(json::text(json, QStringLiteral("name")))};
}

OrderedJsonObject DeviceGroupPayload::toGroupCacheJson() const
{
    OrderedJsonObject json;
    json.insert(QStringLiteral("name"), name);
    return json;
}

AbProfile AbProfile::fromJson(const QJsonObject &json)
{
    AbProfile profile;
    profile.guid = json::text(json, QStringLiteral("guid"));
    profile.name = cutName(json::text(json, QStringLiteral("name")));
    profile.owner = cutName(json::text(json, QStringLiteral("owner")));
    json::optText(json, QStringLiteral("note"));
    // Kept undecoded, and undefined when the key is missing, so a user of it must check its kind.
    profile.info = json.value(QStringLiteral("info"));
    // A missing rule becomes 0, which is none of the ShareRule codes; desc then shows it as "0".
    profile.rule = int(json::optInt(json, QStringLiteral("rule")).value_or(0));
    return profile;
}

QString ShareRule::desc(WindowContext &context, int rule)
{
    switch (rule) {
    case read:
        return translate(context, QStringLiteral("Read-only"));
    case readWrite:
        return translate(context, QStringLiteral("Read/Write"));
    case fullControl:
        return translate(context, QStringLiteral("Full Control"));
    default:
        return QString::number(rule);
    }
}

AbTag AbTag::fromJson(const QJsonObject &json)
{
    AbTag tag;
    tag.name = cutName(json::text(json, QStringLiteral("name")));
    const std::optional<qint64> color = json::optInt(json, QStringLiteral("color"));
    // The colour has no default, so one tag without it throws. It is held in 64 bits because
    // opaque black, 0xFF000000, is 4278190080 and exceeds a signed 32-bit integer.
    if (!color)
        throw JsonTypeError(QStringLiteral("\"color\" is missing"));
    tag.color = *color;
    return tag;
}

OrderedJsonObject LoginRequest::toJson(const QString &deviceInfo) const
{
    OrderedJsonObject json;
    // An optional that is not set leaves its key out entirely instead of sending null or an empty
    // text. The order of the inserts is the order of the keys in the body.
    if (username)
        json.insert(QStringLiteral("username"), *username);
    if (password)
        json.insert(QStringLiteral("password"), *password);
    json.insert(QStringLiteral("id"), id)
        .insert(QStringLiteral("uuid"), uuid)
        .insert(QStringLiteral("autoLogin"), true)
        .insert(QStringLiteral("type"), type);
    if (verificationCode)
        json.insert(QStringLiteral("verificationCode"), *verificationCode);
    if (tfaCode)
        json.insert(QStringLiteral("tfaCode"), *tfaCode);
    if (secret)
        json.insert(QStringLiteral("secret"), *secret);
    QJsonParseError error;
    const QJsonDocument info = QJsonDocument::fromJson(deviceInfo.toUtf8(), &error);
    // An empty text is a parse error too, so a login whose device information could not be read
    // still sends "deviceInfo" as {}.
    if (error.error != QJsonParseError::NoError || !info.isObject()) {
        debugPrint(QStringLiteral("Failed to decode get device info: ") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not an object")));
        json.insert(QStringLiteral("deviceInfo"), QJsonObject());
    } else {
        json.insert(QStringLiteral("deviceInfo"), info.object());
    }
    return json;
}

LoginResponse LoginResponse::fromJson(const QJsonObject &json)
{
    LoginResponse response;
    response.access_token = json::optText(json, QStringLiteral("access_token"));
    response.type = json::optText(json, QStringLiteral("type"));
    response.tfa_type = json::optText(json, QStringLiteral("tfa_type"));
    response.secret = json::optText(json, QStringLiteral("secret"));
    // Without a user object response.user stays empty, which callers must test before they use it.
    if (const std::optional<QJsonObject> user = json::optObject(json, QStringLiteral("user")))
        response.user = UserPayload::fromJson(*user);
    return response;
}

// m_what is built from toString(), which reads the other two members, so they must stay declared
// before it. Holding the bytes in a member keeps the pointer returned by what() valid as long as
// the exception lives.
RequestException::RequestException(int statusCode, QString error)
    : m_statusCode(statusCode), m_error(std::move(error)), m_what(toString().toUtf8())
{}

QString RequestException::toString() const
{
    return QStringLiteral("RequestException, statusCode: %1, error: %2")
        .arg(m_statusCode)
        .arg(m_error);
}

} // namespace kv
