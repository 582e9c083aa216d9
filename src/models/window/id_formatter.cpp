#include "models/window/id_formatter.h"

#include <algorithm>

namespace kv {

namespace {

// An integer of the signed 64-bit range: an optional sign and decimal digits, or the 0x
// form with hexadecimal digits, and nothing else (no blank, no line break). Read by hand:
// every card of a peer list asks this of its id each time it is painted.
bool isInteger(const QString &text)
{
    const auto decimal = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto hexadecimal = [&](QChar c) {
        return decimal(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    const qsizetype n = text.size();
    const qsizetype digits = n > 0 && (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    bool ok = false;
    if (digits < n && std::all_of(text.cbegin() + digits, text.cend(), decimal)) {
        text.toLongLong(&ok, 10);
        return ok;
    }
    if (n - digits < 3 || text[digits] != u'0' ||
        (text[digits + 1] != u'x' && text[digits + 1] != u'X') ||
        !std::all_of(text.cbegin() + digits + 2, text.cend(), hexadecimal))
        return false;
    (text.left(digits) + text.mid(digits + 2)).toLongLong(&ok, 16);
    return ok;
}

} // namespace

QString trimID(const QString &id)
{
    QString plain = id;
    plain.remove(u' ');
    return plain;
}

QString formatID(const QString &id)
{
    QString s = trimID(id);
    QString mark;
    if (s.size() >= 2 && (s.endsWith(QStringLiteral("\\r")) || s.endsWith(QStringLiteral("/r")))) {
        mark = s.right(2);
        s.chop(2);
    }
    if (!isInteger(s))
        return id;
    if (s.size() <= 3)
        return s + mark;
    const qsizetype n = s.size();
    const qsizetype first = n % 3 == 0 ? 3 : n % 3;
    QString result = s.left(first);
    for (qsizetype i = first; i < n; i += 3)
        result += u' ' + s.mid(i, 3);
    return result + mark;
}

} // namespace kv
