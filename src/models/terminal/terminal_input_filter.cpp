#include "models/terminal/terminal_input_filter.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCan = 0x18;
constexpr unsigned char kSub = 0x1A;
constexpr unsigned char kBel = 0x07;
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The bytes that pass as they are in the ground state: ASCII but ESC, SO and SI.
constexpr auto kPassesAsIs = [] {
    std::array<bool, 256> passes{};
    for (int c = 0; c < 0x80; ++c)
        passes[size_t(c)] = c != kEsc && c != 0x0E && c != 0x0F;
    return passes;
}();

// How many bytes at the start of data pass as they are (kPassesAsIs) and are not `stop`, as
// far as whole words of eight bytes tell; the rest is for a byte at a time.
qsizetype plainBytes(const char *data, qsizetype size, unsigned char stop)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    // The high bit of each byte of x that is zero, and perhaps of some above one that is.
    auto zeroBytes = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        // Bytes past ASCII, ESC, SO or SI, and the stop byte.
        if ((word & kHighs) | zeroBytes(word ^ (kOnes * kEsc)) |
            zeroBytes((word ^ (kOnes * 0x0E)) & ~kOnes) | zeroBytes(word ^ (kOnes * stop)))
            break;
    }
    return i;
}

bool cancels(unsigned char c)
{
    return c == kCan || c == kSub;
}

// Whether libvterm may add a code point to the character before it instead of giving it a cell
// of its own: marks (also those that were non-spacing in older Unicode), format characters,
// the Hangul vowels and final consonants that join a syllable, and U+06DE, an enclosing mark
// in older Unicode.
bool joinsCharacter(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return true;
    default:
        return (cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF) || cp == 0x06DE;
    }
}

} // namespace

qsizetype TerminalInputFilter::feed(const char *data, qsizetype size)
{
    m_columnSwitches = 0;
    m_work = 0;
    qsizetype i = 0;
    while (i < size && i + m_work < kMaxWork && m_columnSwitches < kMaxColumnSwitches) {
        if (m_state == Ground && m_need == 0) {
            // Plain text and C0 controls pass as they are.
            // In the line-drawing set the underscore stops the stretch too (ESC stops it anyway).
            const unsigned char alsoStop = glIsLineDrawing() ? '_' : kEsc;
            // Words are read only where a stretch starts, not for each character outside one.
            qsizetype j = kPassesAsIs[static_cast<unsigned char>(data[i])]
                              ? i + plainBytes(data + i, size - i, alsoStop)
                              : i;
            while (j < size && kPassesAsIs[static_cast<unsigned char>(data[j])] &&
                   static_cast<unsigned char>(data[j]) != alsoStop)
                ++j;
            if (j > i) {
                // A character ends the marks; controls leave them.
                if (m_marks > 0 && std::any_of(data + i, data + j, [](char c) {
                        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
                    }))
                    m_marks = 0;
                pass(data + i, j - i);
                i = j;
                continue;
            }
        }
        if (m_state == Ground && m_need == 0) {
            if (const qsizetype taken = canonicalCsi(data + i, size - i); taken > 0) {
                pass(data + i, taken);
                i += taken;
                continue;
            }
        }
        if (m_state == Csi) {
            if (const qsizetype taken = csiParameters(data + i, size - i); taken > 0) {
                i += taken;
                continue;
            }
        }
        step(static_cast<unsigned char>(data[i]));
        ++i;
    }
    flushOut();
    return i;
}

// The length of a whole CSI sequence at the start of data that passes as it is: no marker or
// intermediates, at most kMaxParams parameters, each empty or a number up to kMaxParamValue
// without leading zeros, and a final byte that needs nothing else done (as a colour change or
// a cursor move); else 0. finishCsi() would pass the same bytes.
qsizetype TerminalInputFilter::canonicalCsi(const char *data, qsizetype size)
{
    if (size < 3 || data[0] != char(kEsc) || data[1] != '[')
        return 0;
    int params = 1;
    int value = 0;
    int digits = 0;
    for (qsizetype i = 2; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (unsigned(c - '0') <= 9u) {
            if ((digits > 0 && value == 0) || ++digits > 5)
                return 0; // a leading zero or too many digits
            value = value * 10 + (c - '0');
            if (value > kMaxParamValue)
                return 0;
        } else if (c == ';' || c == ':') {
            if (++params > kMaxParams)
                return 0;
            value = 0;
            digits = 0;
        } else if (c >= 0x40 && c < 0x7F && c != 'r' && c != 's' && c != 'u' && c != 'b') {
            m_intermediateCount = 0;
            m_bad = false;
            return i + 1;
        } else {
            return 0;
        }
    }
    return 0;
}

// The parameter bytes (digits, ':' and ';') at the start of data, taken as csi() takes them,
// in one loop; 0 where csi() has to look at the next byte itself.
qsizetype TerminalInputFilter::csiParameters(const char *data, qsizetype size)
{
    if (m_intermediateCount > 0 || m_paramsFull)
        return 0;
    qsizetype i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (unsigned(c - '0') <= 9u) {
            int &value = m_params[m_paramCount - 1];
            value = std::min(std::max(value, 0) * 10 + (c - '0'), kMaxParamValue);
        } else if (c == ';' || c == ':') {
            if (m_paramCount == kMaxParams) {
                m_paramsFull = true;
                return i + 1;
            }
            m_separators[m_paramCount - 1] = char(c);
            m_params[m_paramCount++] = -1;
        } else {
            break;
        }
        ++i;
    }
    return i;
}

void TerminalInputFilter::pass(const char *data, qsizetype size)
{
    if (m_fillHeld)
        passFill();
    if (m_spanSize > 0 && m_span + m_spanSize == data) {
        m_spanSize += size;
        return;
    }
    flushOut();
    m_span = data;
    m_spanSize = size;
}

void TerminalInputFilter::flushOut()
{
    if (m_fillHeld)
        passFill();
    if (m_spanSize > 0) {
        const qsizetype size = m_spanSize;
        m_spanSize = 0;
        if (sink)
            sink(m_span, size);
    }
    if (m_out.isEmpty())
        return;
    if (sink)
        sink(m_out.constData(), m_out.size());
    m_out.resize(0);
}

void TerminalInputFilter::passFill()
{
    m_fillHeld = false;
    flushOut();
    if (fill)
        m_work += fill();
    else if (sink)
        sink("\x1b#8", 3);
}

void TerminalInputFilter::putReplacement()
{
    m_marks = 0;
    put(kReplacement, 3);
}

// A whole character decoded from UTF-8.
void TerminalInputFilter::putCharacter()
{
    if (m_cp >= 0x80 && m_cp < 0xA0) // C1 controls are dropped
        return;
    if (!joinsCharacter(m_cp))
        m_marks = 0;
    else if (m_marks < kMaxMarks)
        ++m_marks;
    else
        return;
    put(m_utf8, m_utf8Len);
}

void TerminalInputFilter::restored()
{
    flushOut();
    if (cursorRestored)
        cursorRestored();
}

void TerminalInputFilter::abortString()
{
    if (inString())
        m_state = Ignore;
}

void TerminalInputFilter::step(unsigned char c)
{
    switch (m_state) {
    case Ground:
        ground(c);
        break;
    case Escape:
        escape(c);
        break;
    case Csi:
        csi(c);
        break;
    case String:
        // BEL or ST ends the string, CAN or SUB cancels it; other controls in it are ignored.
        if (c == kBel || cancels(c)) {
            put(char(c));
            m_state = Ground;
        } else if (c == kEsc) {
            m_state = StringEscape;
        } else if (c >= 0x20 && c != 0x7F) {
            put(char(c));
        }
        break;
    case StringEscape:
        if (c == '\\') {
            put("\x1b\\", 2);
            m_state = Ground;
        } else {
            // An escape sequence cuts the string short: the parser drops it.
            put(char(kCan));
            startEscape();
            escape(c);
        }
        break;
    case Ignore:
        if (c == kBel || cancels(c))
            m_state = Ground;
        else if (c == kEsc)
            m_state = IgnoreEscape;
        break;
    case IgnoreEscape:
        if (c == '\\') {
            m_state = Ground;
        } else {
            startEscape();
            escape(c);
        }
        break;
    }
}

void TerminalInputFilter::ground(unsigned char c)
{
    if (c >= 0x80) {
        utf8(c);
        return;
    }
    if (m_need > 0) { // a character cut short
        putReplacement();
        m_need = 0;
    }
    if (c == kEsc) {
        startEscape();
        return;
    }
    if (c == 0x0E) // SO
        m_charsets.gl = 1;
    else if (c == 0x0F) // SI
        m_charsets.gl = 0;
    // The line-drawing set has a blank at 0x5F; libvterm would print the underscore.
    if (c == '_' && glIsLineDrawing())
        c = ' ';
    if (c >= 0x20 && c != 0x7F)
        m_marks = 0;
    put(char(c));
}

void TerminalInputFilter::utf8(unsigned char c)
{
    if (m_need > 0) {
        if (c >= m_lower && c <= m_upper) {
            m_cp = (m_cp << 6) | (c & 0x3F);
            m_utf8[m_utf8Len++] = char(c);
            m_lower = 0x80;
            m_upper = 0xBF;
            if (--m_need == 0)
                putCharacter();
            return;
        }
        putReplacement();
        m_need = 0;
    }
    // The ranges of the second byte rule out overlong forms, surrogates and code points past
    // U+10FFFF.
    m_lower = 0x80;
    m_upper = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        m_need = 1;
        m_cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        m_need = 2;
        m_cp = c & 0x0F;
        if (c == 0xE0)
            m_lower = 0xA0;
        else if (c == 0xED)
            m_upper = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        m_need = 3;
        m_cp = c & 0x07;
        if (c == 0xF0)
            m_lower = 0x90;
        else if (c == 0xF4)
            m_upper = 0x8F;
    } else {
        putReplacement();
        return;
    }
    m_utf8[0] = char(c);
    m_utf8Len = 1;
}

void TerminalInputFilter::startEscape()
{
    m_state = Escape;
    m_intermediateCount = 0;
    m_bad = false;
}

void TerminalInputFilter::escape(unsigned char c)
{
    if (cancels(c)) {
        put(char(c));
        m_state = Ground;
    } else if (c == kEsc) {
        startEscape();
    } else if (c == 0 || c == 0x7F || c >= 0x80) {
        // ignored inside a sequence
    } else if (c < 0x20) {
        put(char(c)); // a control inside a sequence takes effect at once
    } else if (c < 0x30) {
        if (m_intermediateCount < kMaxIntermediates)
            m_intermediates[m_intermediateCount++] = char(c);
        else
            m_bad = true;
    } else {
        finishEscape(c);
    }
}

void TerminalInputFilter::finishEscape(unsigned char final)
{
    m_state = Ground;
    // libvterm starts a CSI, OSC or DCS at its byte whatever intermediates came before, and
    // so does the filter, so that both read the same sequence.
    if (final == '[' || final == ']' || final == 'P' || final == 'X' || final == '^' ||
        final == '_') {
        m_intermediateCount = 0;
        m_bad = false;
    }
    if (m_bad)
        return;
    if (m_intermediateCount == 0) {
        switch (final) {
        case '[':
            m_state = Csi;
            m_leader = 0;
            m_params[0] = -1;
            m_paramCount = 1;
            m_paramsFull = false;
            return;
        case ']': // OSC
            m_state = String;
            break;
        case 'P': // DCS: libvterm's answers to them can crash it
        case 'X': // SOS
        case '^': // PM
        case '_': // APC
            m_state = Ignore;
            return;
        case 'c': // full reset
            resetModes();
            put("\x1b"
                "c",
                2);
            flushOut();
            if (reset)
                reset();
            return;
        case '7':
            saveCharsets();
            break;
        case 'n':
            m_charsets.gl = 2;
            break;
        case 'o':
            m_charsets.gl = 3;
            break;
        case '~':
            m_charsets.gr = 1;
            break;
        case '}':
            m_charsets.gr = 2;
            break;
        case '|':
            m_charsets.gr = 3;
            break;
        default:
            break;
        }
    } else if (m_intermediates[0] == '%') {
        return; // the encoding stays UTF-8
    } else if (m_intermediateCount == 1 && m_intermediates[0] == '#' && final == '8') {
        // A fill is held until the next output, so that fills with nothing between them pass
        // as one.
        if (!m_fillHeld) {
            flushOut();
            m_fillHeld = true;
        }
        return;
    } else if (m_intermediateCount == 1) {
        const char *sets = "()*+-./";
        if (const char *at = std::strchr(sets, m_intermediates[0]); at && *at) {
            const int g = int(at - sets) < 4 ? int(at - sets) : int(at - sets) - 3;
            m_charsets.designation[g][0] = m_intermediates[0];
            m_charsets.designation[g][1] = char(final);
        }
    }
    put(char(kEsc));
    put(m_intermediates, m_intermediateCount);
    put(char(final));
    if (m_intermediateCount == 0 && final == '8') {
        restoreCharsets();
        restored();
    }
}

bool TerminalInputFilter::glIsLineDrawing() const
{
    const char *designation = m_charsets.designation[m_charsets.gl];
    return designation[1] == '0' && designation[0] >= '(' && designation[0] <= '+';
}

void TerminalInputFilter::restoreCharsets()
{
    m_charsets = m_savedCharsets;
    for (const auto &designation : m_charsets.designation) {
        put(char(kEsc));
        put(designation, 2);
    }
    static constexpr const char *kGl[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
    static constexpr const char *kGr[] = {"", "\x1b~", "\x1b}", "\x1b|"};
    put(kGl[m_charsets.gl], qsizetype(std::strlen(kGl[m_charsets.gl])));
    put(kGr[m_charsets.gr], qsizetype(std::strlen(kGr[m_charsets.gr])));
}

void TerminalInputFilter::resetModes()
{
    m_marginsSet = false;
    m_leftRightMode = false;
    m_charsets = Charsets{};
    m_savedCharsets = Charsets{};
    m_columnSwitch = false;
    m_columnSwitchKeepsScreen = false;
}

// As a VT100 does when it switches between 80 and 132 columns.
void TerminalInputFilter::switchColumns(int cols)
{
    flushOut();
    ++m_columnSwitches;
    if (columnsSwitched)
        columnsSwitched(cols);
    put("\x1b[r", 3);
    if (m_leftRightMode)
        put("\x1b[s", 3);
    m_marginsSet = false;
    if (!m_columnSwitchKeepsScreen)
        put("\x1b[2J", 4);
    put("\x1b[H", 3);
}

void TerminalInputFilter::csi(unsigned char c)
{
    if (cancels(c)) {
        put(char(c));
        m_state = Ground;
    } else if (c == kEsc) {
        startEscape();
    } else if (c == 0 || c == 0x7F) {
        // ignored inside a sequence
    } else if (c < 0x20) {
        put(char(c));
    } else if (c < 0x30) {
        if (m_intermediateCount < kMaxIntermediates)
            m_intermediates[m_intermediateCount++] = char(c);
        else
            m_bad = true;
    } else if (c >= '0' && c <= ';') { // digits, ':' and ';'
        if (m_intermediateCount > 0) { // parameters after intermediates: malformed
            m_state = Ground;
        } else if (c <= '9') {
            int &value = m_params[m_paramCount - 1];
            if (!m_paramsFull)
                value = std::min((std::max(value, 0)) * 10 + (c - '0'), kMaxParamValue);
        } else if (m_paramCount == kMaxParams) {
            m_paramsFull = true;
        } else if (!m_paramsFull) {
            m_separators[m_paramCount - 1] = char(c);
            m_params[m_paramCount++] = -1;
        }
    } else if (c < 0x40) { // a private marker, only before the parameters
        if (m_paramCount > 1 || m_params[0] >= 0 || m_intermediateCount > 0)
            m_state = Ground;
        else if (m_leader != 0)
            m_bad = true;
        else
            m_leader = char(c);
    } else if (c < 0x7F) {
        finishCsi(c);
    } else {
        m_state = Ground; // malformed
    }
}

void TerminalInputFilter::finishCsi(unsigned char final)
{
    m_state = Ground;
    if (m_bad)
        return;
    const bool plain = m_leader == 0 && m_intermediateCount == 0;
    if (plain && final == 'r')
        m_marginsSet = true;
    if (plain && final == 's' && m_leftRightMode)
        m_marginsSet = true;
    if (m_leader == '?' && m_intermediateCount == 0 && (final == 'h' || final == 'l')) {
        for (int i = 0; i < m_paramCount; ++i) {
            if (m_params[i] == 69)
                m_leftRightMode = final == 'h';
        }
    }
    if (m_leader == 0 && m_intermediateCount == 1 && m_intermediates[0] == '!' && final == 'p') {
        // A soft reset clears the margins, their mode and the character sets.
        const bool columnSwitch = m_columnSwitch, keepsScreen = m_columnSwitchKeepsScreen;
        resetModes();
        m_columnSwitch = columnSwitch;
        m_columnSwitchKeepsScreen = keepsScreen;
    }
    int switchesColumns = 0;
    if (m_leader == '?' && m_intermediateCount == 0 && (final == 'h' || final == 'l')) {
        for (int i = 0; i < m_paramCount; ++i) {
            if (m_params[i] == 40)
                m_columnSwitch = final == 'h';
            else if (m_params[i] == 95)
                m_columnSwitchKeepsScreen = final == 'h';
            else if (m_params[i] == 3)
                switchesColumns = !m_columnSwitch ? 0 : final == 'h' ? 132 : 80;
            else if (final == 'h' && (m_params[i] == 1048 || m_params[i] == 1049))
                saveCharsets();
        }
    }
    // Without left and right margins CSI s and CSI u save and restore the cursor as ESC 7
    // and ESC 8 do; libvterm knows only the former.
    if (plain && m_paramCount == 1 && m_params[0] < 0 &&
        ((final == 's' && !m_leftRightMode) || final == 'u')) {
        finishEscape(final == 's' ? '7' : '8');
        return;
    }
    if (plain && final == 'b') {
        flushOut();
        if (!canRepeat || !canRepeat())
            return;
    }
    // The canonical form is built aside and passed in one piece: ESC [, a marker, the
    // parameters of at most five digits each with their separators, the intermediates and
    // the final byte.
    char sequence[2 + 1 + kMaxParams * 6 + kMaxIntermediates + 1];
    static_assert(kMaxParamValue <= 99999);
    char *out = sequence;
    *out++ = '\x1b';
    *out++ = '[';
    if (m_leader != 0)
        *out++ = m_leader;
    for (int i = 0; i < m_paramCount; ++i) {
        if (const int value = m_params[i]; value >= 0) {
            char digits[5];
            int count = 0;
            for (int rest = value; count == 0 || rest > 0; rest /= 10)
                digits[count++] = char('0' + rest % 10);
            while (count > 0)
                *out++ = digits[--count];
        }
        if (i + 1 < m_paramCount)
            *out++ = m_separators[i];
    }
    for (int i = 0; i < m_intermediateCount; ++i)
        *out++ = m_intermediates[i];
    *out++ = char(final);
    put(sequence, out - sequence);
    if (m_leader == 0 && m_intermediateCount == 1 &&
        ((m_intermediates[0] == '"' && final == 'q') ||
         (m_intermediates[0] == '!' && final == 'p'))) {
        flushOut();
        if (protectionChanged)
            protectionChanged();
    }
    bool restores = false;
    if (m_leader == '?' && m_intermediateCount == 0 && final == 'l') {
        for (int i = 0; i < m_paramCount; ++i)
            restores = restores || m_params[i] == 1048 || m_params[i] == 1049;
    }
    if (switchesColumns != 0)
        switchColumns(switchesColumns);
    if (restores) {
        restoreCharsets();
        restored();
    }
}

} // namespace kv
