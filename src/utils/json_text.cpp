#include "utils/json_text.h"

#include <QJsonObject>

#include <algorithm>
#include <bit>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// Shorter values go through the parser with the rest: cutting them out gains nothing.
constexpr qsizetype kLongValue = 1024;

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isPlain(char16_t c)
{
    return c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\';
}

// The first unit from `p` that a JSON string does not hold as itself: a quote, a backslash, a
// control character or a letter past ASCII (which the round trip through UTF-8 might change).
// Eight units at a time where the processor has SSE2: the long values are base64 text.
const char16_t *firstNotPlain(const char16_t *p, const char16_t *end)
{
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i tilde = _mm_set1_epi16(0x7E);
    const __m128i quote = _mm_set1_epi16(u'"');
    const __m128i backslash = _mm_set1_epi16(u'\\');
    for (; end - p >= 8; p += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed compares: a unit from 0x8000 up is negative, below the space.
        const __m128i odd =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, space), _mm_cmpgt_epi16(v, tilde)),
                         _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
        if (const int mask = _mm_movemask_epi8(odd))
            return p + std::countr_zero(unsigned(mask)) / 2;
    }
#endif
    while (p != end && isPlain(*p))
        ++p;
    return p;
}

// Where a long plain string value of the top-level object lies, and the key it belongs to.
struct LongValue {
    qsizetype from = -1; // the first unit of the value, after its opening quote
    qsizetype to = -1;   // its closing quote
    QStringView key;
};

// Finds the first long plain value of the top-level object, with a key of plain ASCII that the
// object holds once; from < 0 where there is none. Only strings and brackets are tracked: what
// the text holds beyond them is left to the parser, which sees everything else.
LongValue findLongValue(QStringView text)
{
    LongValue found;
    const char16_t *units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && isSpace(units[i]))
        ++i;
    if (i == size || units[i] != u'{')
        return found;
    int depth = 0;
    QStringView lastKey;
    std::vector<QStringView> keys;
    for (; i < size; ++i) {
        const char16_t c = units[i];
        if (c == u'{' || c == u'[') {
            ++depth;
            continue;
        }
        if (c == u'}' || c == u']') {
            if (--depth <= 0)
                break;
            continue;
        }
        if (c != u'"')
            continue;
        // A string: its end is the next quote after an even run of backslashes. A string of
        // plain units ends at the first unit that is not plain.
        const qsizetype from = i + 1;
        qsizetype end = firstNotPlain(units + from, units + size) - units;
        const bool plain = end < size && units[end] == u'"';
        for (; !plain;) {
            end = text.indexOf(u'"', end);
            if (end < 0)
                return {}; // unterminated: the parser says so
            qsizetype backslashes = 0;
            while (end - 1 - backslashes >= from && units[end - 1 - backslashes] == u'\\')
                ++backslashes;
            if (backslashes % 2 == 0)
                break;
            ++end;
        }
        i = end;
        if (depth != 1)
            continue;
        qsizetype next = end + 1;
        while (next < size && isSpace(units[next]))
            ++next;
        const QStringView string = text.sliced(from, end - from);
        if (next < size && units[next] == u':') {
            // A key with an escape may stand for any other: such an object is left whole.
            if (!plain)
                return {};
            lastKey = string;
            keys.push_back(lastKey);
            continue;
        }
        if (found.from < 0 && !lastKey.isNull() && plain && string.size() >= kLongValue) {
            found.from = from;
            found.to = end;
            found.key = lastKey;
        }
        lastKey = QStringView();
    }
    if (found.from >= 0 && std::count(keys.begin(), keys.end(), found.key) != 1)
        return {}; // a key twice: which value wins is the parser's to say
    return found;
}

QJsonDocument parseWhole(const QString &text, QJsonParseError *error)
{
    return QJsonDocument::fromJson(text.toUtf8(), error);
}

} // namespace

QJsonDocument parseJsonText(const QString &text, QJsonParseError *error)
{
    if (text.size() < kLongValue)
        return parseWhole(text, error);
    const LongValue value = findLongValue(text);
    if (value.from < 0)
        return parseWhole(text, error);
    // The rest with the value emptied; on any fault the whole text again, for the parser's own
    // error at its own offset.
    const QStringView view(text);
    QString rest;
    rest.reserve(text.size() - (value.to - value.from));
    rest.append(view.first(value.from)).append(view.sliced(value.to));
    QJsonParseError restError;
    QJsonDocument document = QJsonDocument::fromJson(rest.toUtf8(), &restError);
    const QString key = value.key.toString();
    if (!document.isObject() || !document.object().value(key).isString())
        return parseWhole(text, error);
    QJsonObject object = document.object();
    object.insert(key, view.sliced(value.from, value.to - value.from).toString());
    if (error)
        *error = restError;
    return QJsonDocument(object);
}

} // namespace kv
