/*
 * Checks whitelist entries in two stages. Character tests first pin down the accepted spelling,
 * then QHostAddress decides whether the text really is an address or a network. parseWhitelist
 * splits the user's text, runs each entry through that check and stops at the first one refused.
 */
#include "models/settings/ip_whitelist.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

namespace kv {

namespace {

bool isDecimalWithoutLeadingZero(QStringView text)
{
    // At most three digits, so the callers' toInt cannot overflow. "0" passes, "00" and "010" do
    // not.
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

bool isIpv4Text(QStringView text)
{
    // split keeps empty parts: "1.2.3." gives four, and the empty last one is refused below.
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (QStringView part : parts) {
        if (!isDecimalWithoutLeadingZero(part) || part.toInt() > 255)
            return false;
    }
    return true;
}

bool isIpv6Text(QStringView text)
{
    return text.contains(u':') && std::all_of(text.begin(), text.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') ||
                      (u >= u'A' && u <= u'F') || u == u':';
           });
}

} // namespace

bool isValidWhitelistEntry(const QString &entry)
{
    // No address or network is longer than this; anything longer is refused at once.
    if (entry.isEmpty() || entry.size() > 64)
        return false;
    const qsizetype slash = entry.indexOf(u'/');
    const QStringView address = QStringView(entry).left(slash < 0 ? entry.size() : slash);
    const bool v4 = isIpv4Text(address);
    if (!v4 && !isIpv6Text(address))
        return false;
    const QHostAddress host(address.toString());
    // A text that QHostAddress cannot parse has an unknown protocol, so this refuses it too.
    if (host.protocol() != (v4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol))
        return false;
    if (slash < 0)
        return true;
    const QStringView prefix = QStringView(entry).mid(slash + 1);
    if (!isDecimalWithoutLeadingZero(prefix) || prefix.toInt() < 1 ||
        prefix.toInt() > (v4 ? 32 : 128))
        return false;
    const auto subnet = QHostAddress::parseSubnet(entry);
    return subnet.second == prefix.toInt() && subnet.first.protocol() == host.protocol();
}

WhitelistParse parseWhitelist(const QString &text)
{
    WhitelistParse result;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return result;
    // Every blank separates, Unicode ones included; an empty item (a separator at either
    // end) is an entry like any other, and no address.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    const QStringList entries = trimmed.split(separators);
    for (const QString &entry : entries) {
        if (!isValidWhitelistEntry(entry)) {
            // value stays empty here, so a partly good list never yields a shortened value.
            result.invalidEntry = entry;
            return result;
        }
    }
    result.value = entries.join(u',');
    return result;
}

} // namespace kv
