/*
 * Replaces secret values in links, JSON objects and argument lists with kRedacted, leaving the
 * rest readable. redactArgs picks the treatment for each argument and hands JSON to redactJson and
 * links to redactLink. isSecretName decides by name for options and JSON keys, while a link's
 * query loses every value.
 */
#include "utils/redact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace kv {

// Matches anywhere in the name and in any case, so "authToken" counts; only "pin" must be the
// whole name, which leaves "pinned" readable.
bool isSecretName(const QString &name)
{
    static const QRegularExpression secret(
        QStringLiteral("password|passwd|token|secret|switch_?uuid|^pin$|code|hash|otp|2fa"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

QString redactLink(const QString &text)
{
    // A "password" link carries the password as its path.
    static const QRegularExpression passwordPath(QStringLiteral("^([^:/?#]+://password/)[^?#]+"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const QString link = QString(text).replace(passwordPath, QStringLiteral("\\1") + kRedacted);
    const qsizetype query = link.indexOf(u'?');
    if (query < 0)
        return link;
    QStringList parts = link.mid(query + 1).split(u'&');
    for (QString &part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq >= 0)
            part = part.left(eq + 1) + kRedacted;
    }
    return link.left(query + 1) + parts.join(u'&');
}

namespace {
// Calls redactJson in turn, so nesting of any depth is covered. A scalar is kept, its key having
// been judged by redactJson already.
QJsonValue redactValue(const QJsonValue &value)
{
    if (value.isObject())
        return redactJson(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactValue(v));
        return out;
    }
    return value;
}
} // namespace

QJsonObject redactJson(const QJsonObject &object)
{
    QJsonObject out;
    // A secret key hides its whole value, even an object or a list, without descending into it.
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), isSecretName(it.key()) ? QJsonValue(kRedacted) : redactValue(*it));
    return out;
}

QStringList redactArgs(const QStringList &args)
{
    QStringList out;
    bool hideNext = false;
    for (const QString &arg : args) {
        // Comes before the other tests, so the value after "--password" is hidden even if it looks
        // like an option itself.
        if (hideNext) {
            out << kRedacted;
            hideNext = false;
            continue;
        }
        if (arg.startsWith(QStringLiteral("--"))) {
            // "--password=value" carries its value in the same argument.
            const qsizetype eq = arg.indexOf(u'=');
            // For "--token=ab" eq is 7, and the 5 characters from index 2 are the name "token".
            if (eq > 0 && isSecretName(arg.mid(2, eq - 2))) {
                out << arg.left(eq + 1) + kRedacted;
                continue;
            }
            if (eq < 0 && isSecretName(arg.mid(2))) {
                out << arg;
                hideNext = true;
                continue;
            }
        }
        if (arg.startsWith(u'{')) {
            const QJsonDocument doc = QJsonDocument::fromJson(arg.toUtf8());
            if (doc.isObject()) {
                out << QString::fromUtf8(
                    QJsonDocument(redactJson(doc.object())).toJson(QJsonDocument::Compact));
                continue;
            }
        }
        out << (arg.contains(QStringLiteral("://")) ? redactLink(arg) : arg);
    }
    return out;
}

} // namespace kv
