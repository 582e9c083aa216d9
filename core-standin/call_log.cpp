#include "call_log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <mutex>

namespace standin {

namespace {

const QString kRedacted = QStringLiteral("<redacted>");

// Splits "connToken", "os-password" or "tfa_code" into lower-case words.
QStringList words(const QString &name)
{
    QString spaced;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isUpper() && i > 0 && name[i - 1].isLower())
            spaced += u' ';
        spaced += c.isLetterOrNumber() ? c.toLower() : QChar(u' ');
    }
    return spaced.split(u' ', Qt::SkipEmptyParts);
}

// Whether a name (argument, option key or JSON member) stands for a secret value.
bool looksSecret(const QString &name)
{
    static const QStringList secretWords = {
        QStringLiteral("password"), QStringLiteral("passwd"), QStringLiteral("token"),
        QStringLiteral("secret"),   QStringLiteral("pin"),    QStringLiteral("code"),
        QStringLiteral("hash"),     QStringLiteral("otp"),    QStringLiteral("totp"),
        QStringLiteral("2fa"),      QStringLiteral("tfa"),    QStringLiteral("authorization"),
        QStringLiteral("cookie"),
    };
    const QStringList parts = words(name);
    // Key codes of keyboard input are not secrets.
    if (parts.contains(QStringLiteral("platform")) || parts.contains(QStringLiteral("position")))
        return false;
    for (const QString &w : parts) {
        if (secretWords.contains(w))
            return true;
    }
    return false;
}

QJsonValue redactJson(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), looksSecret(it.key()) ? QJsonValue(kRedacted) : redactJson(*it));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactJson(v));
        return out;
    }
    return value;
}

// A link keeps its scheme, host and path; every query value is hidden.
QString redactLink(const QString &text)
{
    static const QRegularExpression query(QStringLiteral("([?&][^=&#]*=)[^&#]*"));
    if (!text.contains(QStringLiteral("://")))
        return text;
    QString out = text;
    return out.replace(query, QStringLiteral("\\1") + kRedacted);
}

// A text argument as logged: JSON objects have their secret members hidden, links their
// query values.
QJsonValue redactText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError) {
            const QJsonDocument redacted = doc.isObject()
                                               ? QJsonDocument(redactJson(doc.object()).toObject())
                                               : QJsonDocument(redactJson(doc.array()).toArray());
            return QString::fromUtf8(redacted.toJson(QJsonDocument::Compact));
        }
    }
    return redactLink(text);
}

QJsonValue toJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::QString:
        return redactText(value.toString());
    case QMetaType::QUuid:
        return value.toUuid().toString(QUuid::WithoutBraces);
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toBase64());
    case QMetaType::QStringList: {
        QJsonArray out;
        for (const QString &s : value.toStringList())
            out.append(redactText(s));
        return out;
    }
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::ULongLong:
        return double(value.toULongLong());
    default:
        break;
    }
    if (value.typeId() == QMetaType::fromType<QList<int>>().id()) {
        QJsonArray out;
        for (int i : value.value<QList<int>>())
            out.append(i);
        return out;
    }
    return QJsonValue::fromVariant(value);
}

// The option name of a key/value operation ("key", "name", "k" or "arg").
QString optionName(const kv::ops::Operation &op, const QVariantList &args)
{
    for (std::size_t i = 0; i < op.args.size() && qsizetype(i) < args.size(); ++i) {
        const std::string_view n = op.args[i].name;
        if (n == "key" || n == "name" || n == "k" || n == "arg")
            return args[qsizetype(i)].toString();
    }
    return {};
}

} // namespace

QJsonObject redactedArguments(const kv::ops::Operation &op, const QVariantList &args)
{
    const bool secretOption = looksSecret(optionName(op, args));
    QJsonObject out;
    for (std::size_t i = 0; i < op.args.size() && qsizetype(i) < args.size(); ++i) {
        const QString name =
            QString::fromUtf8(op.args[i].name.data(), qsizetype(op.args[i].name.size()));
        const bool isValue = name == u"value" || name == u"v";
        const bool secret = looksSecret(name) || (isValue && secretOption) ||
                            (isValue && op.name == "sessionInputOsPassword");
        const QVariant &arg = args[qsizetype(i)];
        out.insert(name, secret && !arg.isNull() ? QJsonValue(kRedacted) : toJson(arg));
    }
    return out;
}

void logCall(const kv::ops::Operation &op, const QVariantList &args)
{
    static std::mutex mutex;
    const QString path = qEnvironmentVariable("KALVENOR_STANDIN_LOG");
    if (path.isEmpty())
        return;
    QJsonObject line;
    line.insert(QStringLiteral("op"), QString::fromUtf8(op.name.data(), qsizetype(op.name.size())));
    line.insert(QStringLiteral("args"), redactedArguments(op, args));
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard lock(mutex);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text);
}

} // namespace standin
