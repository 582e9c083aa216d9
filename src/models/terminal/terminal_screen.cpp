#include "models/terminal/terminal_screen.h"

#include <QChar>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

// A history run of wide characters carries this bit in its flags (never shown to callers).
constexpr uint16_t kWideRun = 0x8000;

void appendCodePoint(QString &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.append(QChar(char16_t(cp)));
    } else {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    }
}

// Values that are no character (surrogates, past U+10FFFF) show as U+FFFD.
char32_t validCodePoint(char32_t c)
{
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? c : char32_t(0xFFFD);
}

// Whether a code point joins the cell before it (a mark, a joiner, a variation selector).
bool joinsPrevious(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F);
    }
}

// The length in UTF-16 units of the cell text that starts at `pos`: one code point and the
// code points that join it.
qsizetype cellTextLength(QStringView text, qsizetype pos)
{
    auto codePointAt = [&](qsizetype i, qsizetype *len) -> char32_t {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            *len = 2;
            return QChar::surrogateToUcs4(text[i], text[i + 1]);
        }
        *len = 1;
        return text[i].unicode();
    };
    qsizetype len = 0;
    codePointAt(pos, &len);
    qsizetype end = pos + len;
    bool afterJoiner = false;
    while (end < text.size()) {
        qsizetype next = 0;
        char32_t cp = codePointAt(end, &next);
        if (!afterJoiner && !joinsPrevious(cp))
            break;
        afterJoiner = cp == 0x200D;
        end += next;
    }
    return end - pos;
}

} // namespace

uint64_t TerminalScreen::attrHash(const TerminalAttr &a)
{
    const uint64_t key = uint64_t(a.fg.kind) | uint64_t(a.fg.r) << 8 | uint64_t(a.fg.g) << 16 |
                         uint64_t(a.fg.b) << 24 | uint64_t(a.bg.kind) << 32 |
                         uint64_t(a.bg.r) << 40 | uint64_t(a.bg.g) << 48 | uint64_t(a.bg.b) << 56;
    // Multiplied by 2^64 / golden ratio, so that the top bits, which pick the slot, depend on
    // every bit of the key.
    return ((key ^ (uint64_t(a.flags) * 0xFF51AFD7ED558CCDull)) * 0x9E3779B97F4A7C15ull);
}

// The slot of an attribute in the index: where it is, or the empty slot where it would go.
size_t TerminalScreen::attrSlot(const TerminalAttr &attr) const
{
    const size_t mask = m_attrSlots.size() - 1;
    size_t slot = size_t(attrHash(attr) >> m_attrShift);
    while (m_attrSlots[slot] != 0 && !(m_attrs[m_attrSlots[slot] - 1] == attr))
        slot = (slot + 1) & mask;
    return slot;
}

// Sizes the index for m_attrLimit attributes, at most half full, and fills it from m_attrs.
void TerminalScreen::rebuildAttrIndex()
{
    int bits = 4;
    while ((size_t(1) << bits) < 2 * m_attrLimit)
        ++bits;
    m_attrShift = 64 - bits;
    m_attrSlots.assign(size_t(1) << bits, 0);
    for (size_t i = 0; i < m_attrs.size(); ++i)
        m_attrSlots[attrSlot(m_attrs[i])] = uint32_t(i + 1);
}

TerminalScreen::TerminalScreen(int cols, int rows, int maxHistory)
    : m_cols(std::max(cols, 1)), m_rows(std::max(rows, 1)), m_maxHistory(std::max(maxHistory, 0))
{
    m_attrs.push_back(TerminalAttr{});
    rebuildAttrIndex();
    for (Buffer *b : {&m_primary, &m_altBuffer}) {
        b->cells.assign(size_t(m_cols) * m_rows, Cell{});
        b->rowMap.resize(size_t(m_rows));
        for (int i = 0; i < m_rows; ++i)
            b->rowMap[size_t(i)] = i;
        b->wrapped.assign(size_t(m_rows), 0);
    }
    m_dirty.assign(size_t(m_rows), 1);
}

// ---- attributes and clusters

uint32_t TerminalScreen::intern(const TerminalAttr &attr)
{
    size_t slot = attrSlot(attr);
    if (m_attrSlots[slot] != 0)
        return m_attrSlots[slot] - 1;
    if (m_attrs.size() >= m_attrLimit) {
        compactTables();
        slot = attrSlot(attr);
    }
    auto index = uint32_t(m_attrs.size());
    m_attrs.push_back(attr);
    m_attrSlots[slot] = index + 1;
    return index;
}

[[gnu::noinline]] uint32_t TerminalScreen::penIndex()
{
    if (m_penIndex < 0)
        m_penIndex = intern(m_pen);
    return uint32_t(m_penIndex);
}

// Erased cells keep the pen's colours only.
uint32_t TerminalScreen::eraseIndex()
{
    if (m_eraseIndex < 0)
        m_eraseIndex = intern(TerminalAttr{m_pen.fg, m_pen.bg, 0});
    return uint32_t(m_eraseIndex);
}

uint32_t TerminalScreen::internCluster(const QString &text)
{
    if (m_clusters.size() >= m_clusterLimit)
        compactTables();
    m_clusters.push_back(text);
    return uint32_t(kClusterBase + m_clusters.size() - 1);
}

// Keeps only the attributes and clusters that cells still use (on the two screens and the
// pending ones), so that endless new colours (a true-colour animation, say) cannot grow the
// tables without bound. The scroll-back keeps attribute values, not indexes. The limits then
// become twice what is in use, so that the next compaction is as far off as this one was
// expensive, however many colours the screens show.
void TerminalScreen::compactTables()
{
    ++m_compactions;
    endFastRow();
    std::vector<int64_t> attrMap(m_attrs.size(), -1);
    std::vector<TerminalAttr> attrs{TerminalAttr{}};
    attrMap[0] = 0;
    std::vector<int64_t> clusterMap(m_clusters.size(), -1);
    std::vector<QString> clusters;
    auto remap = [&](Cell &cell) {
        int64_t &a = attrMap[attrIndex(cell)];
        if (a < 0) {
            a = int64_t(attrs.size());
            attrs.push_back(m_attrs[attrIndex(cell)]);
        }
        cell.attr = uint32_t(a) | (cell.attr & kProtected);
        if (cell.cp >= kClusterBase && cell.cp != kWideTail) {
            int64_t &c = clusterMap[cell.cp - kClusterBase];
            if (c < 0) {
                c = int64_t(clusters.size());
                clusters.push_back(std::move(m_clusters[cell.cp - kClusterBase]));
            }
            cell.cp = char32_t(kClusterBase + c);
        }
    };
    for (Buffer *b : {&m_primary, &m_altBuffer}) {
        for (Cell &cell : b->cells)
            remap(cell);
    }
    for (int i = 0; i < m_pendingCount; ++i)
        remap(m_pendingCells[i]);
    m_attrs = std::move(attrs);
    m_clusters = std::move(clusters);
    m_attrLimit = std::max(m_firstLimit, 2 * m_attrs.size());
    m_clusterLimit = std::max(m_firstLimit, 2 * m_clusters.size());
    rebuildAttrIndex();
    m_penIndex = -1;
    m_eraseIndex = -1;
}

void TerminalScreen::setFirstCompaction(size_t size)
{
    m_firstLimit = std::max<size_t>(size, 16);
    m_attrLimit = std::max(m_firstLimit, m_attrs.size());
    m_clusterLimit = std::max(m_firstLimit, m_clusters.size());
    rebuildAttrIndex();
}

void TerminalScreen::setPen(const TerminalAttr &pen)
{
    if (pen == m_pen)
        return;
    m_pen = pen;
    m_penIndex = -1;
    m_eraseIndex = -1;
    endFastRow();
}

// ---- damage

void TerminalScreen::markDirty(int from, int to)
{
    for (int r = std::max(from, 0); r < std::min(to, m_rows); ++r)
        m_dirty[size_t(r)] = 1;
    m_anyDirty = true;
}

void TerminalScreen::clearDirty()
{
    std::fill(m_dirty.begin(), m_dirty.end(), 0);
    m_anyDirty = false;
    m_scrolled = 0;
    endFastRow();
}

// ---- what the state layer reports

// The cell of several code points, built aside: interning the pen may compact the tables,
// which must keep a cluster interned for this cell. Out of line, to keep the common path short.
[[gnu::noinline]] TerminalScreen::Cell TerminalScreen::clusterCell(const uint32_t *chars,
                                                                   uint32_t protectedBit)
{
    Cell cell{0, 0};
    QString text;
    for (int i = 0; i < kMaxCellCodePoints && chars[i] != 0; ++i)
        appendCodePoint(text, validCodePoint(chars[i]));
    m_pendingCells = &cell;
    m_pendingCount = 1;
    cell.cp = internCluster(text);
    cell.attr = penIndex() | protectedBit;
    m_pendingCells = nullptr;
    m_pendingCount = 0;
    return cell;
}

int TerminalScreen::putGlyphSlowly(const uint32_t *chars, int width, uint32_t protectedBit, int y,
                                   int x)
{
    endFastRow();
    if (unsigned(y) >= unsigned(m_rows) || unsigned(x) >= unsigned(m_cols))
        return 1;
    if (m_wrapRow >= 0) {
        if (x == 0 && y == m_wrapRow + 1)
            buffer().wrapped[size_t(rowIndex(m_wrapRow))] = 1;
        m_wrapRow = -1;
    }
    putCell(chars[0] != 0 && chars[1] != 0
                ? clusterCell(chars, protectedBit)
                : Cell{validCodePoint(chars[0]), penIndex() | protectedBit},
            width, y, x);
    // The row is dirty now; the glyphs after this one may take the short way.
    if (m_wrapRow < 0 && m_penIndex >= 0 && width >= 1 && protectedBit == 0) {
        const Cell *cells = row(y);
        int end = m_cols - 1;
        // Without wide characters on the screen, no cell of the row is half of one.
        if (buffer().mayHoldWide) {
            end = x;
            while (end < m_cols - 1 && cells[end].cp != kWideTail && cells[end + 1].cp != kWideTail)
                ++end;
        }
        m_fastFrom = place(y, x);
        m_fastSpan = uint64_t(std::max(end - x, 0));
        m_fastCells = row(y);
        m_fastAttr = uint64_t(m_penIndex) << 32;
    }
    return 1;
}

void TerminalScreen::putCell(const Cell &cell, int width, int y, int x)
{
    Cell *cells = row(y);
    const int end = std::min(x + std::max(width, 1), m_cols);
    // Writing over half of a wide character blanks its other half.
    if (cells[x].cp == kWideTail && x > 0)
        cells[x - 1] = Cell{0, attrIndex(cells[x - 1])};
    if (end < m_cols && cells[end].cp == kWideTail)
        cells[end] = Cell{0, attrIndex(cells[end])};
    cells[x] = cell;
    if (end > x + 1)
        buffer().mayHoldWide = true;
    for (int c = x + 1; c < end; ++c)
        cells[c] = Cell{kWideTail, cell.attr};
    m_dirty[size_t(y)] = 1;
    m_anyDirty = true;
    if (end >= m_cols) {
        m_wrapRow = y;
        m_wrapCol = x;
    }
}

int TerminalScreen::moveCursor(int y, int x)
{
    if (y != m_wrapRow || x != m_wrapCol)
        m_wrapRow = -1;
    return 1;
}

// Blank cells are copied from a row of them kept aside, which is faster than writing each.
void TerminalScreen::eraseCells(Cell *cells, int count, uint32_t attr)
{
    if (m_blankAttr != attr || m_blanks.size() < size_t(count)) {
        m_blanks.assign(std::max<size_t>(size_t(count), m_blanks.size()), Cell{0, attr});
        m_blankAttr = attr;
    }
    std::memcpy(static_cast<void *>(cells), m_blanks.data(), sizeof(Cell) * size_t(count));
}

int TerminalScreen::erase(int startRow, int endRow, int startCol, int endCol, bool selective)
{
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, m_rows);
    startCol = std::max(startCol, 0);
    endCol = std::min(endCol, m_cols);
    if (startRow >= endRow || startCol >= endCol)
        return 1;
    endFastRow();
    const uint32_t attr = eraseIndex();
    for (int r = startRow; r < endRow; ++r) {
        Cell *cells = row(r);
        if (selective) {
            for (int c = startCol; c < endCol; ++c)
                if (!(cells[c].attr & kProtected))
                    cells[c] = Cell{0, attr};
        } else {
            eraseCells(cells + startCol, endCol - startCol, attr);
        }
        if (endCol == m_cols)
            buffer().wrapped[size_t(rowIndex(r))] = 0;
    }
    markDirty(startRow, endRow);
    return 1;
}

int TerminalScreen::scrollRect(int startRow, int endRow, int startCol, int endCol, int downward,
                               int rightward)
{
    // Only whole rows scroll by rotation; the rest is moved cell by cell (moveRect, erase).
    if (rightward != 0 || startCol != 0 || endCol != m_cols || downward == 0)
        return 0;
    startRow = std::max(startRow, 0);
    endRow = std::min(endRow, m_rows);
    const int height = endRow - startRow;
    if (height <= 0)
        return 1;
    const int n = std::min(std::abs(downward), height);
    endFastRow();
    Buffer &b = buffer();
    auto first = b.rowMap.begin() + startRow;
    auto last = b.rowMap.begin() + endRow;
    const uint32_t blank = eraseIndex();
    if (downward > 0) {
        if (startRow == 0 && !m_alt) {
            for (int r = 0; r < n; ++r)
                pushHistory(row(r), b.wrapped[size_t(rowIndex(r))] != 0);
        }
        std::rotate(first, first + n, last);
        for (int r = endRow - n; r < endRow; ++r) {
            eraseCells(row(r), m_cols, blank);
            b.wrapped[size_t(rowIndex(r))] = 0;
        }
    } else {
        std::rotate(first, last - n, last);
        for (int r = startRow; r < startRow + n; ++r) {
            eraseCells(row(r), m_cols, blank);
            b.wrapped[size_t(rowIndex(r))] = 0;
        }
    }
    if (m_wrapRow >= startRow && m_wrapRow < endRow) {
        m_wrapRow -= downward;
        if (m_wrapRow < startRow || m_wrapRow >= endRow)
            m_wrapRow = -1;
    }
    if (startRow == 0 && endRow == m_rows && downward > 0) {
        // The whole screen moved up: its rows keep their damage, the new ones at the bottom
        // are damaged.
        std::rotate(m_dirty.begin(), m_dirty.begin() + n, m_dirty.end());
        markDirty(m_rows - n, m_rows);
        m_scrolled += n;
        return 1;
    }
    markDirty(startRow, endRow);
    return 1;
}

int TerminalScreen::moveRect(int destRow, int destCol, int srcRow, int srcCol, int rows, int cols)
{
    if (rows <= 0 || cols <= 0)
        return 1;
    endFastRow();
    auto copyRow = [&](int r) {
        const int s = srcRow + r, d = destRow + r;
        if (s < 0 || s >= m_rows || d < 0 || d >= m_rows)
            return;
        const int count = std::min({cols, m_cols - srcCol, m_cols - destCol});
        if (count <= 0)
            return;
        std::memmove(static_cast<void *>(row(d) + destCol), row(s) + srcCol,
                     sizeof(Cell) * size_t(count));
    };
    if (destRow <= srcRow) {
        for (int r = 0; r < rows; ++r)
            copyRow(r);
    } else {
        for (int r = rows - 1; r >= 0; --r)
            copyRow(r);
    }
    markDirty(destRow, destRow + rows);
    return 1;
}

void TerminalScreen::setAltScreen(bool on)
{
    if (on == m_alt)
        return;
    m_alt = on;
    m_wrapRow = -1;
    endFastRow();
    markDirty(0, m_rows);
}

// ---- scroll-back

const TerminalScreen::HistoryLine &TerminalScreen::historyLine(int index) const
{
    return m_history[size_t((m_historyStart + index) % int(m_history.size()))];
}

void TerminalScreen::pushHistory(const Cell *cells, bool wrapped)
{
    if (m_maxHistory == 0) {
        ++m_dropped;
        return;
    }
    HistoryLine *line;
    if (m_historyCount < m_maxHistory) {
        if (m_history.size() < size_t(m_maxHistory))
            m_history.emplace_back();
        line = &m_history[size_t((m_historyStart + m_historyCount) % int(m_history.size()))];
        ++m_historyCount;
    } else {
        line = &m_history[size_t(m_historyStart)];
        if (++m_historyStart == int(m_history.size()))
            m_historyStart = 0;
        ++m_dropped;
    }

    // A wrapped line keeps its trailing blanks: they are part of the text that goes on.
    int end = m_cols;
    if (!wrapped) {
        while (end > 0 && cells[end - 1].cp == 0 &&
               m_attrs[attrIndex(cells[end - 1])].blankLooksEmpty())
            --end;
    }
    // The slot's text and runs keep their storage from the line they held before. Cells of
    // one UTF-16 unit are written straight into the text; the others are appended.
    QString &text = line->text;
    text.reserve(end);
    text.resize(end);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    qsizetype length = 0;
    bool direct = true;
    std::vector<HistoryRun> &runs = m_runScratch;
    runs.clear();
    int64_t runAttr = -1;
    bool runWide = false;
    for (int c = 0; c < end;) {
        const Cell &cell = cells[c];
        if (direct && !runWide && int64_t(attrIndex(cell)) == runAttr) {
            // A stretch of narrow cells of one unit each goes on the open run at once, as far
            // as the run may grow.
            HistoryRun &run = runs.back();
            const int limit =
                std::min(end, c + std::min(0xFFF0 - int(run.cells), 0xFFFF - int(run.units)));
            // A cell's code point and attribute read as one number, which is below 0x10000
            // after the run's attribute is taken out only for a cell of one UTF-16 unit in it
            // (a protected one takes the way below).
            const uint64_t attr = uint64_t(runAttr) << 32;
            char16_t *const first = out + length;
            char16_t *o = first;
            auto keyAt = [&](int at) {
                uint64_t key;
                std::memcpy(&key, &cells[at].cp, sizeof key);
                return key ^ attr;
            };
            int k = c;
#if defined(__SSE2__)
            // Eight cells at a time while all eight belong to the stretch: their numbers, the
            // attribute taken out, have nothing above the low 16 bits, which are the text.
            {
                const __m128i attrs = _mm_set1_epi64x(int64_t(attr));
                const __m128i above = _mm_set1_epi64x(int64_t(~uint64_t(0xFFFF)));
                const __m128i zero = _mm_setzero_si128();
                const __m128i bias = _mm_set1_epi32(0x8000);
                const __m128i space = _mm_set1_epi16(' ');
                // The low halves of two numbers of each of two vectors, in order.
                auto lowHalves = [](__m128i a, __m128i b) {
                    return _mm_unpacklo_epi64(_mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _mm_shuffle_epi32(b, _MM_SHUFFLE(3, 1, 2, 0)));
                };
                for (; k + 8 <= limit; k += 8, o += 8) {
                    const auto *from = reinterpret_cast<const __m128i *>(cells + k);
                    const __m128i a = _mm_xor_si128(_mm_loadu_si128(from), attrs);
                    const __m128i b = _mm_xor_si128(_mm_loadu_si128(from + 1), attrs);
                    const __m128i c2 = _mm_xor_si128(_mm_loadu_si128(from + 2), attrs);
                    const __m128i d = _mm_xor_si128(_mm_loadu_si128(from + 3), attrs);
                    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c2, d));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(all, above), zero)) !=
                        0xFFFF)
                        break;
                    // 32-bit values below 0x10000 to 16 bits: the pack saturates signed
                    // values, so they are moved into its range and back.
                    __m128i text = _mm_packs_epi32(_mm_sub_epi32(lowHalves(a, b), bias),
                                                   _mm_sub_epi32(lowHalves(c2, d), bias));
                    text = _mm_xor_si128(text, _mm_set1_epi16(int16_t(0x8000)));
                    // Blanks read as spaces.
                    text = _mm_or_si128(text, _mm_and_si128(_mm_cmpeq_epi16(text, zero), space));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), text);
                }
            }
#endif
            // Four cells at a time while all four belong to the stretch, then one at a time.
            for (; k + 4 <= limit; k += 4, o += 4) {
                const uint64_t k0 = keyAt(k), k1 = keyAt(k + 1), k2 = keyAt(k + 2),
                               k3 = keyAt(k + 3);
                if ((k0 | k1 | k2 | k3) >= 0x10000)
                    break;
                o[0] = k0 != 0 ? char16_t(k0) : u' ';
                o[1] = k1 != 0 ? char16_t(k1) : u' ';
                o[2] = k2 != 0 ? char16_t(k2) : u' ';
                o[3] = k3 != 0 ? char16_t(k3) : u' ';
            }
            for (; k < limit; ++k) {
                const uint64_t key = keyAt(k);
                if (key >= 0x10000)
                    break;
                *o++ = key != 0 ? char16_t(key) : u' ';
            }
            // The left half of a wide character ends the stretch (its right half stopped it).
            if (k > c && k < m_cols && cells[k].cp == kWideTail) {
                --k;
                --o;
            }
            length = o - out;
            if (k > c) {
                run.cells = uint16_t(run.cells + (k - c));
                run.units = uint16_t(run.units + (k - c));
                c = k;
                continue;
            }
        }
        const bool wide = c + 1 < m_cols && cells[c + 1].cp == kWideTail;
        qsizetype units = 1;
        const bool single = cell.cp < 0x10000 || cell.cp == kWideTail;
        if (direct && single) {
            out[length++] = (cell.cp == 0 || cell.cp == kWideTail) ? u' ' : char16_t(cell.cp);
        } else {
            if (direct) {
                text.resize(length);
                direct = false;
            }
            const qsizetype before = text.size();
            if (cell.cp == 0 || cell.cp == kWideTail) // blank, or an orphaned right half
                text.append(QLatin1Char(' '));
            else
                appendCellText(text, cell);
            units = text.size() - before;
        }
        if (attrIndex(cell) != runAttr || wide != runWide || runs.back().cells >= 0xFFF0 ||
            runs.back().units + units > 0xFFFF) {
            HistoryRun run;
            run.attr = m_attrs[attrIndex(cell)];
            if (wide)
                run.attr.flags |= kWideRun;
            runs.push_back(run);
            runAttr = attrIndex(cell);
            runWide = wide;
        }
        runs.back().cells += uint16_t(wide ? 2 : 1);
        runs.back().units += uint16_t(units);
        c += wide ? 2 : 1;
    }
    if (direct && length != text.size())
        text.resize(length);
    line->runs.assign(runs.begin(), runs.end());
    line->wrapped = wrapped;
}

bool TerminalScreen::popHistory(Cell *cells, bool *wrapped)
{
    if (m_historyCount == 0)
        return false;
    const HistoryLine &line = historyLine(m_historyCount - 1);
    eraseCells(cells, m_cols, 0);
    // The line is built aside; a compaction while it is built keeps what it holds.
    m_pendingCells = cells;
    m_pendingCount = m_cols;
    int col = 0;
    qsizetype pos = 0;
    for (const HistoryRun &run : line.runs) {
        const bool wide = run.attr.flags & kWideRun;
        TerminalAttr attr = run.attr;
        attr.flags &= uint16_t(~kWideRun);
        uint32_t index = intern(attr);
        quint64 compactions = m_compactions;
        const qsizetype runEnd = pos + run.units;
        for (int i = 0; i < run.cells && col < m_cols; i += wide ? 2 : 1) {
            qsizetype len = pos < runEnd ? cellTextLength(line.text, pos) : 0;
            QString text = line.text.mid(pos, len);
            pos += len;
            char32_t cp = 0;
            if (text.size() == 1 || (text.size() == 2 && text[0].isHighSurrogate()))
                cp = text.size() == 1 ? char32_t(text[0].unicode())
                                      : QChar::surrogateToUcs4(text[0], text[1]);
            else if (!text.isEmpty())
                cp = internCluster(text);
            if (cp == U' ')
                cp = 0;
            cells[col] = Cell{cp, 0};
            if (compactions != m_compactions) { // the index went stale
                index = intern(attr);
                compactions = m_compactions;
            }
            cells[col].attr = index;
            if (wide && col + 1 < m_cols) {
                cells[col + 1] = Cell{kWideTail, index};
                m_primary.mayHoldWide = true; // lines come back to the primary screen only
            }
            col += wide ? 2 : 1;
        }
        pos = runEnd;
    }
    m_pendingCells = nullptr;
    m_pendingCount = 0;
    *wrapped = line.wrapped;
    --m_historyCount;
    return true;
}

size_t TerminalScreen::historyMemory() const
{
    size_t bytes = m_history.capacity() * sizeof(HistoryLine);
    for (const HistoryLine &line : m_history) {
        if (!line.text.isEmpty())
            bytes += sizeof(char16_t) * size_t(line.text.capacity()) + 16;
        bytes += line.runs.capacity() * sizeof(HistoryRun);
    }
    return bytes;
}

// ---- reading lines

void TerminalScreen::appendCellText(QString &out, const Cell &cell) const
{
    if (cell.cp == 0)
        out.append(QLatin1Char(' '));
    else if (cell.cp == kWideTail)
        return;
    else if (cell.cp >= kClusterBase)
        out.append(m_clusters[cell.cp - kClusterBase]);
    else
        appendCodePoint(out, cell.cp);
}

void TerminalScreen::cellsToRuns(const Cell *cells, int from, int to,
                                 std::vector<TerminalRun> &out) const
{
    while (to > from && cells[to - 1].cp == 0 &&
           m_attrs[attrIndex(cells[to - 1])].blankLooksEmpty())
        --to;
    int64_t lastAttr = -1;
    bool lastWide = false;
    for (int c = from; c < to;) {
        const Cell &cell = cells[c];
        if (cell.cp == kWideTail) { // an orphaned right half reads as a blank
            ++c;
            continue;
        }
        const bool wide = c + 1 < m_cols && cells[c + 1].cp == kWideTail;
        if (attrIndex(cell) != lastAttr || wide != lastWide || out.empty() ||
            out.back().column + out.back().cells != c) {
            TerminalRun run;
            run.column = c;
            run.wide = wide;
            run.attr = m_attrs[attrIndex(cell)];
            out.push_back(std::move(run));
            lastAttr = attrIndex(cell);
            lastWide = wide;
        }
        appendCellText(out.back().text, cell);
        out.back().cells += wide ? 2 : 1;
        c += wide ? 2 : 1;
    }
}

std::vector<TerminalRun> TerminalScreen::lineRuns(int line) const
{
    std::vector<TerminalRun> runs;
    if (line < 0 || line >= lineCount())
        return runs;
    if (line >= m_historyCount) {
        cellsToRuns(row(line - m_historyCount), 0, m_cols, runs);
        return runs;
    }
    const HistoryLine &h = historyLine(line);
    int col = 0;
    qsizetype pos = 0;
    for (const HistoryRun &r : h.runs) {
        TerminalRun run;
        run.column = col;
        run.cells = std::min<int>(r.cells, m_cols - col);
        run.wide = r.attr.flags & kWideRun;
        run.attr = r.attr;
        run.attr.flags &= uint16_t(~kWideRun);
        qsizetype units = r.units;
        if (run.cells < r.cells) {
            // A line kept from a wider screen shows only the cells that fit.
            const int width = run.wide ? 2 : 1;
            run.cells -= run.cells % width;
            units = 0;
            for (int c = 0; c < run.cells && units < r.units; c += width)
                units += cellTextLength(QStringView(h.text).mid(pos, r.units), units);
        }
        run.text = h.text.mid(pos, units);
        pos += r.units;
        col += r.cells;
        if (run.cells > 0)
            runs.push_back(std::move(run));
        if (col >= m_cols)
            break;
    }
    return runs;
}

QString TerminalScreen::lineText(int line, int from, int to) const
{
    QString text;
    if (line < 0 || line >= lineCount())
        return text;
    if (to < 0 || to > m_cols)
        to = m_cols;
    from = std::max(from, 0);
    if (line >= m_historyCount) {
        const Cell *cells = row(line - m_historyCount);
        if (from > 0 && from < m_cols && cells[from].cp == kWideTail)
            --from;
        for (int c = from; c < to; ++c)
            appendCellText(text, cells[c]);
        return text;
    }
    const HistoryLine &h = historyLine(line);
    int col = 0;
    qsizetype pos = 0;
    for (const HistoryRun &r : h.runs) {
        const int width = (r.attr.flags & kWideRun) ? 2 : 1;
        const qsizetype runEnd = pos + r.units;
        for (int i = 0; i < r.cells; i += width, col += width) {
            const qsizetype len = pos < runEnd ? cellTextLength(h.text, pos) : 0;
            if (col + width > from && col < to)
                text.append(QStringView(h.text).mid(pos, len));
            pos += len;
        }
        pos = runEnd;
    }
    return text;
}

QString TerminalScreen::cellText(int line, int column) const
{
    if (column < 0 || column >= m_cols)
        return {};
    if (line >= m_historyCount && line < lineCount()) {
        const Cell &cell = row(line - m_historyCount)[column];
        QString text;
        appendCellText(text, cell);
        return text;
    }
    return lineText(line, column, column + 1);
}

bool TerminalScreen::lineWrapped(int line) const
{
    if (line < 0 || line >= lineCount())
        return false;
    if (line < m_historyCount)
        return historyLine(line).wrapped;
    return buffer().wrapped[size_t(rowIndex(line - m_historyCount))] != 0;
}

// ---- size

void TerminalScreen::resizeBuffer(Buffer &b, int rows, int cols, int keepFromRow)
{
    std::vector<Cell> cells(size_t(rows) * cols, Cell{});
    std::vector<uint8_t> wrapped(size_t(rows), 0);
    const int copyCols = std::min(cols, m_cols);
    for (int r = 0; r < rows && r + keepFromRow < m_rows; ++r) {
        const int phys = b.rowMap[size_t(r + keepFromRow)];
        const Cell *src = b.cells.data() + size_t(phys) * m_cols;
        Cell *dst = cells.data() + size_t(r) * cols;
        std::copy(src, src + copyCols, dst);
        // A wide character cut in half at the new right edge goes.
        if (copyCols < m_cols && copyCols > 0 && src[copyCols].cp == kWideTail)
            dst[copyCols - 1] = Cell{0, attrIndex(dst[copyCols - 1])};
        wrapped[size_t(r)] = cols == m_cols ? b.wrapped[size_t(phys)] : 0;
    }
    b.cells = std::move(cells);
    b.wrapped = std::move(wrapped);
    b.rowMap.resize(size_t(rows));
    for (int i = 0; i < rows; ++i)
        b.rowMap[size_t(i)] = i;
}

void TerminalScreen::resize(int rows, int cols, int cursorRow, int *deltaRow)
{
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    int keepFrom = 0;
    if (!m_alt && rows < m_rows) {
        // Rows below the cursor that are blank go; the rest stays and pushes the top out.
        int r = m_rows - 1;
        for (; r >= rows; --r) {
            if (r == cursorRow || !lineText(m_historyCount + r).trimmed().isEmpty())
                break;
        }
        const int firstBlank = r + 1;
        if (firstBlank > rows) {
            // The cursor's row stays on the screen; rows below it may go instead.
            keepFrom = std::min(firstBlank - rows, std::max(cursorRow, 0));
            for (int i = 0; i < keepFrom; ++i)
                pushHistory(row(i), m_primary.wrapped[size_t(rowIndex(i))] != 0);
            *deltaRow -= keepFrom;
        }
    }
    resizeBuffer(m_primary, rows, cols, keepFrom);
    resizeBuffer(m_altBuffer, rows, cols, 0);
    const int oldRows = m_rows;
    m_rows = rows;
    m_cols = cols;
    m_dirty.assign(size_t(m_rows), 1);
    m_anyDirty = true;
    m_scrolled = 0;
    m_wrapRow = -1;
    endFastRow();

    if (!m_alt && rows > oldRows) {
        for (int n = rows - oldRows; n > 0; --n) {
            std::vector<Cell> line(static_cast<size_t>(m_cols));
            bool wrapped = false;
            if (!popHistory(line.data(), &wrapped))
                break;
            std::rotate(m_primary.rowMap.begin(), m_primary.rowMap.end() - 1,
                        m_primary.rowMap.end());
            std::copy(line.begin(), line.end(), row(0));
            m_primary.wrapped[size_t(rowIndex(0))] = wrapped ? 1 : 0;
            ++*deltaRow;
        }
    }
}

} // namespace kv
