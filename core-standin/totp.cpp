/*
 * Turns a shared secret and a point in time into a short decimal code, and checks a typed code
 * against it. A secret is raw bytes for the computation and base32 text in the provisioning URL.
 * The time is divided into steps, and the step number is the counter that hotp signs; code and
 * verify both go through it, so they cannot disagree. No state is kept between calls.
 */
#include "totp.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

namespace standin::totp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

} // namespace

QString base32Encode(const QByteArray &bytes)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        // At most 4 bits wait here before a byte joins them; older bits still in the buffer are
        // masked off by 0x1f. The byte 0x66 gives 01100 (M), then 110 padded to 11000 (Y).
        while (bits >= 5) {
            out.append(QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 0x1f]));
            bits -= 5;
        }
    }
    if (bits > 0)
        out.append(QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 0x1f]));
    return out;
}

QByteArray base32Decode(QStringView text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar ch : text) {
        if (ch.isSpace() || ch == u'=' || ch == u'-')
            continue;
        const char16_t c = QChar(ch).toUpper().unicode();
        int value;
        if (c >= u'A' && c <= u'Z')
            value = c - u'A';
        else if (c >= u'2' && c <= u'7')
            value = 26 + (c - u'2');
        else
            return {};
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        // Bits left over at the end are the encoder's padding and are dropped: "MY" holds 10 bits
        // and yields one byte.
        if (bits >= 8) {
            out.append(char((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

QByteArray generateSecret()
{
    QByteArray secret(20, '\0');
    QRandomGenerator *random = QRandomGenerator::system();
    for (char &c : secret)
        c = char(random->bounded(256));
    return secret;
}

QString hotp(const QByteArray &secret, quint64 counter, int digits)
{
    // The counter is signed as 8 bytes, most significant first, so the loop fills from the end.
    QByteArray message(8, '\0');
    for (int i = 7; i >= 0; --i) {
        message[i] = char(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the four bytes read end at index 18 at the latest, inside the
    // 20-byte SHA-1 result.
    const int offset = quint8(mac[mac.size() - 1]) & 0x0f;
    const quint32 binary =
        (quint32(quint8(mac[offset]) & 0x7f) << 24) | (quint32(quint8(mac[offset + 1])) << 16) |
        (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // Ten to the power of digits fits 32 bits only up to 9 digits.
    quint32 modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    return QStringLiteral("%1").arg(binary % modulus, digits, 10, QLatin1Char('0'));
}

QString code(const QByteArray &secret, qint64 unixSeconds, int digits)
{
    return hotp(secret, quint64(unixSeconds / kStepSeconds), digits);
}

bool verify(const QByteArray &secret, QStringView code, qint64 unixSeconds, int digits)
{
    QString typed;
    for (const QChar ch : code) {
        if (!ch.isSpace())
            typed.append(ch);
    }
    if (secret.isEmpty() || typed.size() != digits)
        return false;
    for (const QChar ch : typed) {
        if (!ch.isDigit())
            return false;
    }
    const qint64 step = unixSeconds / kStepSeconds;
    // At 95 s the step is 3, so the codes of steps 2 to 4 match. In the first 30 s step - 1 is
    // negative and is skipped before the unsigned cast.
    for (qint64 s = step - 1; s <= step + 1; ++s) {
        if (s >= 0 && hotp(secret, quint64(s), digits) == typed)
            return true;
    }
    return false;
}

QString provisioningUrl(const QByteArray &secret, const QString &issuer, const QString &account)
{
    // Encoding each part separately turns a colon inside a name into %3A, leaving one literal
    // colon as the separator.
    const QString label = QString::fromUtf8(QUrl::toPercentEncoding(issuer)) + u':' +
                          QString::fromUtf8(QUrl::toPercentEncoding(account));
    return QStringLiteral("otpauth://totp/") + label + QStringLiteral("?secret=") +
           base32Encode(secret) + QStringLiteral("&issuer=") +
           QString::fromUtf8(QUrl::toPercentEncoding(issuer)) +
           QStringLiteral("&algorithm=SHA1&digits=") + QString::number(kDigits) +
           QStringLiteral("&period=") + QString::number(kStepSeconds);
}

} // namespace standin::totp
