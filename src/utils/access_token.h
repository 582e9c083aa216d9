// The account server's bearer token: it travels in the Authorization header of every account
// request, so a token holding anything but visible ASCII (a line break, a blank, a byte
// outside ASCII) could add headers or a whole request of the server's choosing. Such a token
// is refused when the server hands it out and when it is read back from storage.
#pragma once

#include <QString>

namespace kv {

class WindowScope;

// The message of a refused token, for the user and the log.
inline const QString kUnusableTokenError =
    QStringLiteral("The account server gave an access token that cannot be sent back to it");

// Whether the token is one or more visible ASCII characters (0x21 to 0x7e) and nothing else.
bool isUsableAccessToken(const QString &token);

// The stored local option "access_token" as it is (empty when signed out, or refused).
QString rawStoredAccessToken(WindowScope &context);
// The stored token; empty when there is none or when it is not usable (logged).
QString storedAccessToken(WindowScope &context);

} // namespace kv
