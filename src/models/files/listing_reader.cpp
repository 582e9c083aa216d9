#include "models/files/listing_reader.h"

#include "models/window/json_strict.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

namespace kv {

namespace {

// Deeper nesting than this fails, as it does in the general reader.
constexpr int kMaxDepth = 1024;

// A number as written: exact when it is an integer that a 64-bit integer holds.
struct Number {
    bool exact = false;
    qint64 integer = 0;
    double value = 0;
};

// A value of a key the listing needs, kept until its object ends (a later key of the same
// name replaces it), so that kinds are checked only on the value that counts.
struct Field {
    enum class Kind { missing, number, text, other } kind = Kind::missing;
    Number number;
    QString text;
};

class Reader {
public:
    explicit Reader(QStringView text) : m_p(text.utf16()), m_end(m_p + text.size()) {}

    FileDirectory listing()
    {
        skipBlanks();
        if (!peek(u'{'))
            syntax("not object");
        Field id;
        Field path;
        std::optional<QList<EntryPtr>> entries;
        bool entriesGiven = false;
        std::string entriesError;
        members(0, [&](QStringView key) {
            if (key == u"id") {
                field(id, 1);
            } else if (key == u"path") {
                field(path, 1);
            } else if (key == u"entries") {
                entriesGiven = true;
                entries.reset();
                entriesError.clear();
                skipBlanks();
                if (peek(u'['))
                    entries = entryList(entriesError);
                else
                    skipValue(1);
            } else {
                skipValue(1);
            }
        });
        skipBlanks();
        if (m_p != m_end)
            syntax("garbage at the end of the document");

        FileDirectory dir;
        dir.id = integer(id, u"id");
        dir.path = textOf(path, u"path");
        if (!entriesGiven || !entries)
            typeError(u"entries", "a list");
        if (!entriesError.empty())
            throw json::DecodeError(entriesError);
        dir.entries = std::move(*entries);
        return dir;
    }

private:
    [[noreturn]] static void syntax(const char *why)
    {
        throw json::DecodeError(std::string("json.decode fail(): ") + why);
    }

    static std::string typeText(QStringView key, const char *expected)
    {
        return QStringLiteral("type error: \"%1\" is missing or not %2")
            .arg(key.toString(), QLatin1String(expected))
            .toStdString();
    }

    [[noreturn]] static void typeError(QStringView key, const char *expected)
    {
        throw json::DecodeError(typeText(key, expected));
    }

    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == u' ' || *m_p == u'\t' || *m_p == u'\n' || *m_p == u'\r'))
            ++m_p;
    }

    bool peek(char16_t c) const { return m_p < m_end && *m_p == c; }

    void expect(char16_t c)
    {
        skipBlanks();
        if (!peek(c))
            syntax("unexpected character");
        ++m_p;
    }

    // The members of the object at the cursor: member(key) is called with the cursor before
    // each value and must read it.
    template <typename Member> void members(int depth, Member &&member)
    {
        if (depth >= kMaxDepth)
            syntax("too deeply nested document");
        ++m_p; // '{'
        skipBlanks();
        if (peek(u'}')) {
            ++m_p;
            return;
        }
        QString storage;
        for (;;) {
            skipBlanks();
            if (!peek(u'"'))
                syntax("object is missing a name");
            const QStringView key = string(storage);
            expect(u':');
            member(key);
            skipBlanks();
            if (peek(u',')) {
                ++m_p;
                continue;
            }
            if (peek(u'}')) {
                ++m_p;
                return;
            }
            syntax("unterminated object");
        }
    }

    // The string at the cursor: a view of the text when it holds no escape, else its
    // decoded form in storage.
    QStringView string(QString &storage)
    {
        ++m_p; // '"'
        const char16_t *start = m_p;
        while (m_p < m_end && *m_p != u'"' && *m_p != u'\\')
            ++m_p;
        if (m_p >= m_end)
            syntax("unterminated string");
        if (*m_p == u'"') {
            ++m_p;
            return QStringView(start, m_p - 1 - start);
        }
        storage = QString::fromUtf16(start, m_p - start);
        while (m_p < m_end && *m_p != u'"') {
            const char16_t c = *m_p++;
            if (c != u'\\') {
                storage.append(QChar(c));
                continue;
            }
            if (m_p >= m_end)
                break;
            const char16_t escaped = *m_p++;
            if (escaped == u'u')
                storage.append(QChar(hexUnit()));
            else if (escaped >= 0x80) // only a plain (ASCII) character can be escaped
                syntax("illegal escape sequence");
            else
                storage.append(QChar(unescaped(escaped)));
        }
        if (m_p >= m_end)
            syntax("unterminated string");
        ++m_p;
        return storage;
    }

    // The character an escape "\c" stands for: a control character for b, f, n, r and t,
    // any other ASCII character itself (", \ and / as JSON has them).
    static char16_t unescaped(char16_t c)
    {
        constexpr std::pair<char16_t, char16_t> controls[] = {
            {u'b', u'\b'}, {u'f', u'\f'}, {u'n', u'\n'}, {u'r', u'\r'}, {u't', u'\t'}};
        for (const auto &[letter, control] : controls) {
            if (c == letter)
                return control;
        }
        return c;
    }

    char16_t hexUnit()
    {
        if (m_end - m_p < 4)
            syntax("illegal escape sequence");
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = *m_p++;
            int digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                syntax("illegal escape sequence");
            unit = char16_t(unit * 16 + digit);
        }
        return unit;
    }

    static bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    // A number as the general reader takes it: -?(0|[0-9]*)(.[0-9]*)?([eE][+-]?[0-9]*)?, and
    // then the whole token must convert (so ".5" and "1." pass, "-", "." and "1e" fail).
    Number number()
    {
        const char16_t *start = m_p;
        bool integral = true;
        const auto digits = [this] {
            while (m_p < m_end && isDigit(*m_p))
                ++m_p;
        };
        if (peek(u'-'))
            ++m_p;
        if (peek(u'0'))
            ++m_p;
        else
            digits();
        if (peek(u'.')) {
            integral = false;
            ++m_p;
            digits();
        }
        if (peek(u'e') || peek(u'E')) {
            integral = false;
            ++m_p;
            if (peek(u'+') || peek(u'-'))
                ++m_p;
            digits();
        }
        if (m_p == start)
            syntax("illegal value");
        // The token is ASCII: narrowed for the standard conversions.
        const qsizetype length = m_p - start;
        std::string ascii(size_t(length), '\0');
        for (qsizetype i = 0; i < length; ++i)
            ascii[size_t(i)] = char(start[i]);
        const char *first = ascii.data();
        const char *last = first + ascii.size();
        Number result;
        if (integral) {
            const auto [end, error] = std::from_chars(first, last, result.integer);
            if (error == std::errc() && end == last) {
                result.exact = true;
                result.value = double(result.integer);
                return result;
            }
        }
        const auto [end, error] = std::from_chars(first, last, result.value);
        if (end != last || (error != std::errc() && error != std::errc::result_out_of_range))
            syntax("illegal number");
        if (error == std::errc::result_out_of_range)
            syntax("illegal number"); // beyond what a double holds
        return result;
    }

    void literal(const char16_t *word)
    {
        for (; *word; ++word) {
            if (!peek(*word))
                syntax("illegal value");
            ++m_p;
        }
    }

    // Any value at the cursor, checked and passed over.
    void skipValue(int depth)
    {
        skipBlanks();
        if (m_p >= m_end)
            syntax("illegal value");
        QString storage;
        switch (*m_p) {
        case u'"':
            string(storage);
            return;
        case u'{':
            members(depth, [&](QStringView) { skipValue(depth + 1); });
            return;
        case u'[':
            elements(depth, [&] { skipValue(depth + 1); });
            return;
        case u't':
            literal(u"true");
            return;
        case u'f':
            literal(u"false");
            return;
        case u'n':
            literal(u"null");
            return;
        default:
            number();
            return;
        }
    }

    // The elements of the array at the cursor: element() reads each.
    template <typename Element> void elements(int depth, Element &&element)
    {
        if (depth >= kMaxDepth)
            syntax("too deeply nested document");
        ++m_p; // '['
        skipBlanks();
        if (peek(u']')) {
            ++m_p;
            return;
        }
        for (;;) {
            element();
            skipBlanks();
            if (peek(u',')) {
                ++m_p;
                continue;
            }
            if (peek(u']')) {
                ++m_p;
                return;
            }
            syntax("unterminated array");
        }
    }

    // The value at the cursor into a field: numbers and texts kept, anything else passed
    // over.
    void field(Field &out, int depth)
    {
        skipBlanks();
        if (peek(u'"')) {
            QString storage;
            const QStringView text = string(storage);
            out.kind = Field::Kind::text;
            out.text = text.data() == storage.constData() ? storage : text.toString();
        } else if (peek(u'-') || peek(u'.') || (m_p < m_end && isDigit(*m_p))) {
            out.kind = Field::Kind::number;
            out.number = number();
        } else {
            out.kind = Field::Kind::other;
            skipValue(depth);
        }
    }

    static qint64 integer(const Field &field, QStringView key)
    {
        if (field.kind != Field::Kind::number)
            typeError(key, "an integer");
        // The range is that of the number as a double, as the general reader checks it:
        // 2^63 is the first double beyond it (so the largest integers, which round up to it,
        // are refused too); anything below it converts exactly.
        const double number = field.number.value;
        if (!std::isfinite(number) || number != std::trunc(number) ||
            number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            typeError(key, "an integer");
        return field.number.exact ? field.number.integer : qint64(number);
    }

    static QString textOf(const Field &field, QStringView key)
    {
        if (field.kind != Field::Kind::text)
            typeError(key, "a text");
        return field.text;
    }

    // The entries array at the cursor. The first entry of a wrong kind is told in error,
    // after the whole array was read (a malformed text fails first).
    QList<EntryPtr> entryList(std::string &error)
    {
        QList<EntryPtr> list;
        elements(1, [&] {
            skipBlanks();
            if (!peek(u'{')) {
                skipValue(2);
                if (error.empty())
                    error = typeText(u"entries[]", "an object");
                return;
            }
            Field type;
            Field time;
            Field name;
            Field size;
            members(2, [&](QStringView key) {
                if (key == u"entry_type")
                    field(type, 3);
                else if (key == u"modified_time")
                    field(time, 3);
                else if (key == u"name")
                    field(name, 3);
                else if (key == u"size")
                    field(size, 3);
                else
                    skipValue(3);
            });
            if (!error.empty())
                return;
            try {
                auto entry = std::make_shared<Entry>();
                const qint64 kind = integer(type, u"entry_type");
                if (kind < INT_MIN || kind > INT_MAX)
                    throw json::DecodeError("type error: \"entry_type\" is out of range");
                entry->entryType = int(kind);
                entry->modifiedTime = integer(time, u"modified_time");
                entry->name = textOf(name, u"name");
                entry->size = integer(size, u"size");
                list.append(std::move(entry));
            } catch (const json::DecodeError &e) {
                error = e.what();
            }
        });
        return list;
    }

    const char16_t *m_p;
    const char16_t *m_end;
};

} // namespace

FileDirectory readListing(QStringView text)
{
    return Reader(text).listing();
}

} // namespace kv
