#include "utils/outside_text.h"

#include <QFontMetrics>

#include <algorithm>

namespace kv {

namespace {

// The start of text with at most count characters, a surrogate pair kept whole.
QString startOf(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    if (count >= text.size())
        return text;
    if (text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// The characters drawn in width at most: a character is a pixel wide at least, and the
// ellipsis of an elided line takes some of the width.
qsizetype shownCharacters(int width)
{
    return qsizetype(std::max(width, 0)) + 8;
}

} // namespace

QString cutText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    return startOf(text, limit - 1) + QChar(0x2026);
}

QString errorText(const std::exception &e)
{
    const char *what = e.what();
    // A message of any size is read no further than what is kept of it (four bytes a
    // character at most).
    const qsizetype length = qsizetype(qstrnlen(what, size_t(kMaxErrorLength) * 4 + 4));
    return cutText(QString::fromUtf8(what, length), kMaxErrorLength);
}

QString shownText(const QString &text, qsizetype limit)
{
    QString shown;
    for (const QChar ch : QStringView(text).left(limit))
        shown += ch.unicode() >= 0x20 && ch.unicode() < 0x7f
                     ? QString(ch)
                     : QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    if (text.size() > limit)
        shown += QStringLiteral("... (%1 characters)").arg(text.size());
    return shown;
}

QString elidedPrefix(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode,
                     int width)
{
    const qsizetype room = shownCharacters(width);
    if (text.size() <= room)
        return metrics.elidedText(text, mode, width);
    // The prefix ends in an ellipsis of its own: it reads as cut even when it fits.
    const QString prefix = mode == Qt::ElideLeft ? QChar(0x2026) + text.right(room)
                                                 : startOf(text, room) + QChar(0x2026);
    return metrics.elidedText(prefix, mode == Qt::ElideMiddle ? Qt::ElideRight : mode, width);
}

int prefixAdvance(const QFontMetrics &metrics, const QString &text, int limit)
{
    return std::min(metrics.horizontalAdvance(startOf(text, shownCharacters(limit))), limit);
}

} // namespace kv
