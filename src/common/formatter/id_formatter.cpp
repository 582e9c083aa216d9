#include "common/formatter/id_formatter.h"

#include <QRegularExpression>

namespace kv {

namespace {

// An integer of the signed 64-bit range: an optional sign and decimal digits, or the 0x
// form with hexadecimal digits. Anchored at the very end ("$" also matches before a final
// line break, which the number conversion then ignores).
bool isInteger(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    static const QRegularExpression hex(QStringLiteral("\\A([+-]?)0[xX]([0-9a-fA-F]+)\\z"));
    bool ok = false;
    if (decimal.match(text).hasMatch()) {
        text.toLongLong(&ok, 10);
        return ok;
    }
    const QRegularExpressionMatch match = hex.match(text);
    if (!match.hasMatch())
        return false;
    const QString digits = match.captured(1) + match.captured(2);
    digits.toLongLong(&ok, 16);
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
