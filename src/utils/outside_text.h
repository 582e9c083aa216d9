// Texts from outside (the account server, a peer, a link) of any length, bounded where they
// are taken in, shown and logged: a name of ten megabytes must cost what a name costs.
#pragma once

#include <QString>
#include <Qt>

#include <exception>

class QFontMetrics;

namespace kv {

// Names, aliases, tags, user and host names.
inline constexpr qsizetype kMaxNameLength = 256;
// Notes and error messages.
inline constexpr qsizetype kMaxNoteLength = 4096;
inline constexpr qsizetype kMaxErrorLength = 4096;
// What a log line shows of a text from outside.
inline constexpr qsizetype kMaxLoggedLength = 256;

// text itself when it has at most limit characters, else its start ending in "…" (limit
// characters in all; a surrogate pair is never split).
QString cutText(const QString &text, qsizetype limit);
inline QString cutName(const QString &text)
{
    return cutText(text, kMaxNameLength);
}
inline QString cutNote(const QString &text)
{
    return cutText(text, kMaxNoteLength);
}

// The message of a failure, cut as an error text.
QString errorText(const std::exception &e);

// A text from outside as a log line shows it: its start, with anything but printable ASCII
// escaped, and its length when it was cut.
QString shownText(const QString &text, qsizetype limit = kMaxLoggedLength);

// The text elided to width, measured from a prefix only: the cost does not grow with the
// text's length.
QString elidedPrefix(const QFontMetrics &metrics, const QString &text, Qt::TextElideMode mode,
                     int width);
// The width of the text's start that elidedPrefix would draw at most (a width at most limit).
int prefixAdvance(const QFontMetrics &metrics, const QString &text, int limit);

} // namespace kv
