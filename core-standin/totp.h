// Time-based one-time passwords (RFC 6238 over RFC 4226 HOTP, HMAC-SHA-1) and the base32
// text of their secrets (RFC 4648), as the stand-in core's two-factor authentication uses
// them. Times are passed in, so callers take them from an injectable clock.
#pragma once

#include <QByteArray>
#include <QString>

namespace standin::totp {

inline constexpr int kStepSeconds = 30;
inline constexpr int kDigits = 6;

// RFC 4648 base32, upper case, without padding; decoding ignores blanks, '=' and case and
// answers an empty array for a text with other characters.
QString base32Encode(const QByteArray &bytes);
QByteArray base32Decode(QStringView text);

// A new random secret of 20 bytes (160 bits, the HMAC-SHA-1 block size recommendation).
QByteArray generateSecret();

// The HOTP value of counter, as a zero-padded decimal text of digits digits.
QString hotp(const QByteArray &secret, quint64 counter, int digits = kDigits);

// The TOTP value at unixSeconds (step 30 s).
QString code(const QByteArray &secret, qint64 unixSeconds, int digits = kDigits);

// True when code (blanks ignored) is the TOTP value of the step of unixSeconds or of one
// step before or after it.
bool verify(const QByteArray &secret, QStringView code, qint64 unixSeconds, int digits = kDigits);

// The provisioning URL for an authenticator app:
// otpauth://totp/<issuer>:<account>?secret=<base32>&issuer=<issuer>&algorithm=SHA1&digits=6&period=30
QString provisioningUrl(const QByteArray &secret, const QString &issuer, const QString &account);

} // namespace standin::totp
