/*
 * Records calls in two places: a file that takes one JSON object per line while
 * KALVENOR_STANDIN_LOG names it, and a ring of the latest calls in memory. logCall redacts
 * arguments before logLine appends them, whereas recordCall keeps them raw and recentCalls redacts
 * on reading. Both use redactedArguments, which hides some arguments whole and passes other text
 * to redactedText. That function and redactJson call each other, so JSON inside a JSON string is
 * redacted too.
 */
#include "call_log.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace standin {

namespace {

QString redacted()
{
    return QStringLiteral("<redacted>");
}

// Splits "connToken", "os-password" or "tfa_code" into lower-case words.
QStringList words(const QString &name)
{
    // A capital starts a new word only after a lower-case letter, so "userID" gives "user" and
    // "id".
    QString spaced;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isUpper() && i > 0 && name[i - 1].isLower())
            spaced += u' ';
        spaced += c.isLetterOrNumber() ? c.toLower() : QChar(u' ');
    }
    return spaced.split(u' ', Qt::SkipEmptyParts);
}

// Patterns are made once and never destroyed: the worker may log while statics go.
const QRegularExpression &pattern(int which)
{
    static const auto *patterns = new QList<QRegularExpression>{
        // A link: a scheme ("kalvenor:", "https:"), a path or "www.", up to its query or
        // fragment, which is group 1.
        QRegularExpression(QStringLiteral(
            R"((?:\b[A-Za-z][A-Za-z0-9+.\-]*:|/|\bwww\.)[^\s"'<>?#]*([?#][^\s"'<>]*))")),
        // One query item's value.
        QRegularExpression(QStringLiteral(R"(([?&;][^=&#;]*=)[^&#;]*)")),
        // A form-encoded text: name=value pairs joined by "&".
        QRegularExpression(QStringLiteral(R"(^[^=&\s:/?#]+=[^&\s]*(?:&[^=&\s:/?#]+=[^&\s]*)*$)")),
        // A header line of a secret ("Authorization: Bearer ...").
        QRegularExpression(
            QStringLiteral(
                R"(\b((?:proxy-)?authorization|cookie|set-cookie|x-api-key)(\s*:\s*)[^\r\n]*)"),
            QRegularExpression::CaseInsensitiveOption),
    };
    return (*patterns)[which];
}

// These index the list in pattern(), so both must keep the same order.
enum Pattern { Link, QueryValue, Form, SecretHeader };

// A link keeps its scheme, host and path; its query values and its fragment are hidden.
QString redactLinks(const QString &text)
{
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern(Link).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString tail = m.captured(1);
        const qsizetype hash = tail.indexOf(u'#');
        QString fragment;
        if (hash >= 0) {
            fragment = QStringLiteral("#") + redacted();
            tail.truncate(hash);
        }
        tail.replace(pattern(QueryValue), QStringLiteral("\\1") + redacted());
        out += QStringView(text).mid(last, m.capturedStart(1) - last);
        out += tail + fragment;
        last = m.capturedEnd(1);
    }
    // Group 1 never starts at position 0, so zero means that nothing matched.
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

QString redactPlainText(const QString &text)
{
    if (pattern(Form).match(text).hasMatch()) {
        QStringList pairs = text.split(u'&');
        for (QString &pair : pairs)
            pair = pair.left(pair.indexOf(u'=') + 1) + redacted();
        return pairs.join(u'&');
    }
    QString out = redactLinks(text);
    // The rest of the header line goes, so "Cookie: a=1; b=2" keeps only "Cookie: ".
    out.replace(pattern(SecretHeader), QStringLiteral("\\1\\2") + redacted());
    return out;
}

QJsonValue redactJson(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject in = value.toObject();
        // A secret key hides its whole value, nested objects and arrays included.
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), looksSecret(it.key()) ? QJsonValue(redacted()) : redactJson(*it));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactJson(v));
        return out;
    }
    if (value.isString())
        return redactedText(value.toString());
    return value;
}

QJsonValue toJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    switch (value.typeId()) {
    case QMetaType::QString:
        return redactedText(value.toString());
    case QMetaType::QUuid:
        return value.toUuid().toString(QUuid::WithoutBraces);
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toBase64());
    case QMetaType::QStringList: {
        QJsonArray out;
        for (const QString &s : value.toStringList())
            out.append(redactedText(s));
        return out;
    }
    case QMetaType::Bool:
        return value.toBool();
    // QJsonValue has no unsigned 64-bit form; as a double the number is exact up to 2^53.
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

bool isOptionKey(std::string_view n)
{
    return n == "key" || n == "name" || n == "k" || n == "arg";
}

bool isOptionValue(std::string_view n)
{
    return n == "value" || n == "v";
}

QString str(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

// One matching word is enough: "os-password" is secret, but "tokenizer" is a single, different
// word. "platform" or "position" overrides a match, so "platform_code" gives false.
bool looksSecret(const QString &name)
{
    static const auto *secretWords = new QStringList{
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
        if (secretWords->contains(w))
            return true;
    }
    return false;
}

QString redactedText(const QString &text)
{
    // The first character only suggests JSON; text that does not parse falls through to the
    // plain-text rules. Parsed text is written anew, so its spacing is not kept.
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error == QJsonParseError::NoError) {
            const QJsonDocument out = doc.isObject()
                                          ? QJsonDocument(redactJson(doc.object()).toObject())
                                          : QJsonDocument(redactJson(doc.array()).toArray());
            return QString::fromUtf8(out.toJson(QJsonDocument::Compact));
        }
    }
    return redactPlainText(text);
}

QJsonObject redactedArguments(const kv::ops::Operation &op, const QVariantList &args)
{
    // The option's key needs a pass of its own, because it decides how the value is treated
    // wherever the two stand in the argument order. With the key "os-password", an argument named
    // "value" is hidden even when its own privacy is Plain.
    bool secretOption = false;
    for (std::size_t i = 0; i < op.args.size() && qsizetype(i) < args.size(); ++i) {
        if (isOptionKey(op.args[i].name))
            secretOption = looksSecret(args[qsizetype(i)].toString());
    }
    QJsonObject out;
    for (std::size_t i = 0; i < op.args.size() && qsizetype(i) < args.size(); ++i) {
        const kv::ops::Arg &arg = op.args[i];
        const bool hidden =
            arg.privacy != kv::ops::Privacy::Plain || (secretOption && isOptionValue(arg.name));
        const QVariant &value = args[qsizetype(i)];
        // A null stays null even when hidden, so the record still shows that no value was given.
        out.insert(str(arg.name),
                   hidden && !value.isNull() ? QJsonValue(redacted()) : toJson(value));
    }
    return out;
}

void logCall(const kv::ops::Operation &op, const QVariantList &args)
{
    // Tested before the arguments are redacted, so calls cost little while no log is wanted.
    if (qEnvironmentVariableIsEmpty("KALVENOR_STANDIN_LOG"))
        return;
    QJsonObject line;
    line.insert(QStringLiteral("op"), str(op.name));
    line.insert(QStringLiteral("args"), redactedArguments(op, args));
    logLine(line);
}

// Writes the object as given, so the caller must redact it first, as logCall does. The variable is
// read and the file opened for each line, so a changed path takes effect at the next one.
void logLine(const QJsonObject &line)
{
    static auto *mutex = new std::mutex; // never destroyed: the worker logs until the end
    // The paths already reported as unopenable (never destroyed, like the mutex).
    static auto *reported = new QStringList;
    const QString path = qEnvironmentVariable("KALVENOR_STANDIN_LOG");
    if (path.isEmpty())
        return;
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    // Held until the whole line is written, so threads cannot mix their lines when one needs
    // several writes; it guards the reported paths too.
    std::lock_guard lock(*mutex);
    // Created user-only: the log shows which peers and servers the user reaches.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Said once per path: a log that stays empty without a word is mistaken for no calls.
        if (!reported->contains(path)) {
            reported->append(path);
            const int error = errno;
            std::fprintf(stderr, "kalvenor-standin: cannot open the call log %s: %s\n",
                         QFile::encodeName(path).constData(), std::strerror(error));
        }
        return;
    }
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

namespace {

// Calls are kept as made and redacted when read, so recording costs a window's call little.
struct RecordedCall {
    qint64 seq;
    // Only the pointer is kept, so the operation must outlive its entry in the ring.
    const kv::ops::Operation *op;
    // Still raw: anything that hands these out must go through redactedArguments.
    QVariantList args;
};

struct CallRing {
    static constexpr std::size_t kCapacity = 256;
    std::mutex mutex;
    std::deque<RecordedCall> calls;
    // The number of the latest call; it keeps rising as old calls are dropped.
    qint64 seq = 0;
};

CallRing &callRing()
{
    static CallRing *ring = new CallRing;
    return *ring;
}

} // namespace

void recordCall(const kv::ops::Operation &op, const QVariantList &args)
{
    CallRing &ring = callRing();
    std::lock_guard lock(ring.mutex);
    // Numbers start at 1, so after the 257th call the ring holds 2 to 257.
    ring.calls.push_back({++ring.seq, &op, args});
    if (ring.calls.size() > CallRing::kCapacity)
        ring.calls.pop_front();
}

QJsonArray recentCalls(int limit)
{
    // Copied under the lock but redacted after it, so slow redaction does not hold up recordCall.
    std::vector<RecordedCall> recent;
    {
        CallRing &ring = callRing();
        std::lock_guard lock(ring.mutex);
        // A negative limit counts as 0 and gives an empty array. After 300 calls, a limit of 10
        // gives numbers 291 to 300, oldest first, and a limit of 1000 gives the 256 still kept.
        const std::size_t count = std::min(ring.calls.size(), std::size_t(std::max(limit, 0)));
        recent.assign(ring.calls.end() - std::ptrdiff_t(count), ring.calls.end());
    }
    QJsonArray calls;
    for (const RecordedCall &call : recent)
        calls.append(QJsonObject{{QStringLiteral("seq"), call.seq},
                                 {QStringLiteral("op"), QString::fromLatin1(call.op->name)},
                                 {QStringLiteral("args"), redactedArguments(*call.op, call.args)}});
    return calls;
}

} // namespace standin
