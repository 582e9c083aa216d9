// The account server's records: users, devices, device groups, address-book profiles and
// tags, the login request and response, the permission codes of shared address books and
// the failure of a login the server answered. A missing key or a JSON null takes its
// default; a present value of the wrong kind fails the whole read with JsonTypeError.
#pragma once

#include "models/peers/peer_model.h"
#include "utils/json_fields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

namespace kv {

class WindowContext;

enum class UserStatus { kDisabled = 0, kNormal = 1, kUnverified = -1 };

// Any code but 0 and -1, and no code, read as normal.
UserStatus userStatusFromCode(std::optional<qint64> code);
int userStatusCode(UserStatus status);

struct UserPayload {
    QString name;
    QString email;
    UserStatus status = UserStatus::kNormal;
    bool isAdmin = false;

    static UserPayload fromJson(const QJsonObject &json);
    // {"name", "status"}: the form kept in the local option "user_info".
    OrderedJsonObject toJson() const;
    // {"name"}: the device-group cache's form.
    OrderedJsonObject toGroupCacheJson() const;

    bool operator==(const UserPayload &) const = default;
};

// The platform name of a device's "os" value ("windows / 10" gives "Windows"); none for
// an unknown system or no value.
std::optional<QString> platformOfOs(const QJsonValue &os);

struct PeerPayload {
    QString id;
    QJsonObject info;
    QString loginName;
    QString device_group_name;
    QString note;

    static PeerPayload fromJson(const QJsonObject &json);
    Peer toPeer() const;
};

struct DeviceGroupPayload {
    QString name;

    static DeviceGroupPayload fromJson(const QJsonObject &json);
    OrderedJsonObject toGroupCacheJson() const;

    bool operator==(const DeviceGroupPayload &) const = default;
};

struct AbProfile {
    QString guid;
    QString name;
    QString owner;
    QJsonValue info;
    int rule = 0;

    // A shared-profile item of the server.
    static AbProfile fromJson(const QJsonObject &json);
};

// The permission on a shared address book.
namespace ShareRule {
inline constexpr int read = 1;
inline constexpr int readWrite = 2;
inline constexpr int fullControl = 3;
// "Read-only", "Read/Write", "Full Control" (translated), or the number as text.
QString desc(WindowContext &context, int rule);
} // namespace ShareRule

struct AbTag {
    QString name;
    qint64 color = 0; // 32-bit ARGB; required

    static AbTag fromJson(const QJsonObject &json);
};

struct LoginRequest {
    std::optional<QString> username;
    std::optional<QString> password;
    QString id;
    QString uuid;
    QString type; // "account" or "email_code"
    std::optional<QString> verificationCode;
    std::optional<QString> tfaCode;
    std::optional<QString> secret;

    // The body, keys in the server's order; deviceInfo is the core's device information
    // text (an empty object when it is not a JSON object, logged).
    OrderedJsonObject toJson(const QString &deviceInfo) const;
};

struct LoginResponse {
    std::optional<QString> access_token;
    std::optional<QString> type;
    std::optional<QString> tfa_type;
    std::optional<QString> secret;
    std::optional<UserPayload> user;

    static LoginResponse fromJson(const QJsonObject &json);
};

// A login the server answered with a failure: its status (0 for a 200 carrying "error")
// and its error text.
class RequestException : public std::exception {
public:
    RequestException(int statusCode, QString error);

    int statusCode() const { return m_statusCode; }
    const QString &error() const { return m_error; }
    // "RequestException, statusCode: <status>, error: <error>"
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_statusCode;
    QString m_error;
    QByteArray m_what;
};

} // namespace kv
