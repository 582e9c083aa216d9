// TerminalScreen: the cell grid of a terminal and its scroll-back, written by libvterm's state
// layer through its callbacks.
//
// The live screen keeps each cell compactly (a code point and an index into a table of shared
// attributes; several code points of one cell go to a table of clusters) in rows that are reached
// through a row map, so that a scroll rotates the map instead of copying cells. A row that leaves
// the top of the primary screen moves into the scroll-back as text plus attribute runs; growing the
// screen takes lines back from it. Damage is a dirty flag per row.
#pragma once

#include <QString>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {

// A colour as the application chose it: the default colour, a palette index or RGB.
struct TerminalColor {
    enum Kind : uint8_t { Default, Indexed, Rgb };
    uint8_t kind = Default;
    uint8_t r = 0; // the palette index when Indexed
    uint8_t g = 0;
    uint8_t b = 0;

    static TerminalColor indexed(int index) { return {Indexed, uint8_t(index), 0, 0}; }
    static TerminalColor rgb(int r, int g, int b)
    {
        return {Rgb, uint8_t(r), uint8_t(g), uint8_t(b)};
    }
    bool operator==(const TerminalColor &) const = default;
};

// The rendition of a cell.
struct TerminalAttr {
    enum Flag : uint16_t {
        Bold = 1,
        Italic = 2,
        Underline = 4, // any underline style
        DoubleUnderline = 8,
        Blink = 16,
        Reverse = 32,
        Strike = 64,
    };
    TerminalColor fg;
    TerminalColor bg;
    uint16_t flags = 0;

    bool operator==(const TerminalAttr &other) const
    {
        return fg == other.fg && bg == other.bg && flags == other.flags;
    }
    // Whether an empty cell of this rendition looks like no cell at all.
    bool blankLooksEmpty() const
    {
        return bg.kind == TerminalColor::Default && !(flags & (Reverse | Underline | Strike));
    }
};

// A stretch of one line drawn with one rendition: `text` covers `cells` cells starting at
// `column`; `wide` marks characters that take two cells each.
struct TerminalRun {
    int column = 0;
    int cells = 0;
    bool wide = false;
    TerminalAttr attr;
    QString text;
};

class TerminalScreen {
public:
    // A cell of the live screen.
    // Eight bytes, so that a glyph is one store and a row reads as one array of numbers.
    struct Cell {
        char32_t cp = 0;   // 0: blank; kWideTail: the second half of a wide character
        uint32_t attr = 0; // index into the attribute table, with kProtected for a protected cell
    };
    static constexpr char32_t kWideTail = 0xFFFFFFFF;
    // Code points from here on name a cell of several code points (a base and its marks).
    static constexpr char32_t kClusterBase = 0x110000;
    static constexpr uint32_t kProtected = 0x80000000u;
    static constexpr uint32_t kAttrIndex = ~kProtected;
    static uint32_t attrIndex(const Cell &cell) { return cell.attr & kAttrIndex; }
    // A cell read as a number: the code point in the low half, the attribute in the high half.
    static_assert(sizeof(Cell) == 8 && offsetof(Cell, attr) == 4 &&
                  std::endian::native == std::endian::little);
    // The code points a cell keeps (a character and its marks).
    static constexpr int kMaxCellCodePoints = 8;
    // The size of the attribute or cluster table that starts the first compaction of both.
    static constexpr size_t kFirstCompaction = 1 << 16;
    // Another such size, smaller to reach compactions sooner (at least 16).
    void setFirstCompaction(size_t size);

    TerminalScreen(int cols, int rows, int maxHistory);

    int cols() const { return m_cols; }
    int rows() const { return m_rows; }
    bool altScreen() const { return m_alt; }

    // Lines are numbered from the oldest kept scroll-back line (0) to the last screen row
    // (historySize() + rows() - 1).
    int historySize() const { return m_historyCount; }
    int maxHistory() const { return m_maxHistory; }
    int lineCount() const { return m_historyCount + m_rows; }
    // How many scroll-back lines were dropped at the top since the start: line i is line
    // i + droppedLines() of everything ever shown, a numbering that output does not shift.
    qint64 droppedLines() const { return m_dropped; }

    // The runs of a line (trailing blanks of the default rendition are left out).
    std::vector<TerminalRun> lineRuns(int line) const;
    // The text of columns [from, to) of a line; blanks read as spaces.
    QString lineText(int line, int from = 0, int to = -1) const;
    // Whether a line runs on into the next one (it was wrapped, not ended).
    bool lineWrapped(int line) const;
    // The text of the cell at a column of a line, empty for the right half of a wide character.
    QString cellText(int line, int column) const;

    // Damage of the live screen.
    bool rowDirty(int row) const { return m_dirty[size_t(row)] != 0; }
    bool anyDirty() const { return m_anyDirty; }
    void clearDirty();
    void markAllDirty() { markDirty(0, m_rows); }
    // How many rows the whole screen moved up since clearDirty(): a row not dirty shows what
    // was shown that many rows further down then.
    int scrolledRows() const { return m_scrolled; }

    // The bytes the scroll-back takes (lines, their text and runs).
    size_t historyMemory() const;

    // What libvterm's state layer reports (rows and columns of the live screen).
    int putGlyph(const uint32_t *chars, int width, bool protectedCell, int y, int x)
    {
        if (putGlyphQuickly(chars, width == 1 && !protectedCell, place(y, x)))
            return 1;
        return putGlyphSlowly(chars, width, protectedCell ? kProtected : 0, y, x);
    }
    // A cell's place as one number: the row in the low half, the column in the high half (the
    // layout of libvterm's positions).
    static uint64_t place(int y, int x) { return uint32_t(y) | uint64_t(uint32_t(x)) << 32; }
    // The short way of putGlyph, true when it took the glyph: a narrow character of one code
    // point (`chars` holds at least two) in the pen, on the row written last, from the column
    // written then up to the end of the row or the first half of a wide character, goes
    // straight into its cell, which needs no other bookkeeping (see m_fastFrom).
    // It follows only an unprotected glyph of width 1 or more that took the long way, and only
    // until endGlyphRun(), so that a caller may note what it needs of the glyphs on the long
    // way. The glyphs it takes are not protected: a caller that passes `narrow` without looking
    // at the protection of the glyph ends the run before anything that may change it.
    bool putGlyphQuickly(const uint32_t *chars, bool narrow, uint64_t at)
    {
        // Rotated, the distance is the column's offset in the run when the row is the run's,
        // and 2^32 or more otherwise.
        const uint64_t offset = std::rotr(at - m_fastFrom, 32);
        // (The code points are read one by one: they were just written so, and a wider read of
        // two such writes waits for both to reach the cache.)
        if (offset < m_fastSpan && narrow && chars[0] - 1 < 0xD7FF && chars[1] == 0) {
            // One code point below the surrogates: the cell is that code point and the pen.
            const uint64_t cell = chars[0] | m_fastAttr;
            std::memcpy(static_cast<void *>(m_fastCells + (at >> 32)), &cell, sizeof cell);
            return true;
        }
        return false;
    }
    // The next glyph takes the long way.
    void endGlyphRun() { endFastRow(); }
    int moveCursor(int y, int x);
    int scrollRect(int startRow, int endRow, int startCol, int endCol, int downward, int rightward);
    int moveRect(int destRow, int destCol, int srcRow, int srcCol, int rows, int cols);
    int erase(int startRow, int endRow, int startCol, int endCol, bool selective);
    void setPen(const TerminalAttr &pen);
    void setAltScreen(bool on);
    void resize(int rows, int cols, int cursorRow, int *deltaRow);

private:
    struct Buffer {
        std::vector<Cell> cells;      // physical rows of m_cols cells
        std::vector<int> rowMap;      // logical row -> physical row
        std::vector<uint8_t> wrapped; // per physical row
        bool mayHoldWide = false;     // whether a wide character was ever put in its cells
    };
    struct HistoryRun {
        TerminalAttr attr;
        uint16_t cells = 0;
        uint16_t units = 0; // UTF-16 units of the run's text
    };
    struct HistoryLine {
        QString text;
        std::vector<HistoryRun> runs;
        bool wrapped = false;
    };
    static uint64_t attrHash(const TerminalAttr &attr);
    size_t attrSlot(const TerminalAttr &attr) const;
    void rebuildAttrIndex();

    Buffer &buffer() { return m_alt ? m_altBuffer : m_primary; }
    const Buffer &buffer() const { return m_alt ? m_altBuffer : m_primary; }
    Cell *row(int logical) { return buffer().cells.data() + size_t(rowIndex(logical)) * m_cols; }
    const Cell *row(int logical) const
    {
        return buffer().cells.data() + size_t(rowIndex(logical)) * m_cols;
    }
    int rowIndex(int logical) const { return buffer().rowMap[size_t(logical)]; }
    const HistoryLine &historyLine(int index) const;

    uint32_t penIndex();
    Cell clusterCell(const uint32_t *chars, uint32_t protectedBit);
    int putGlyphSlowly(const uint32_t *chars, int width, uint32_t protectedBit, int y, int x);
    inline void putCell(const Cell &cell, int width, int y, int x);
    uint32_t eraseIndex();
    uint32_t intern(const TerminalAttr &attr);
    uint32_t internCluster(const QString &text);
    void compactTables();
    void markDirty(int from, int to);
    void eraseCells(Cell *cells, int count, uint32_t attr);
    void pushHistory(const Cell *cells, bool wrapped);
    bool popHistory(Cell *cells, bool *wrapped);
    void appendCellText(QString &out, const Cell &cell) const;
    void cellsToRuns(const Cell *cells, int from, int to, std::vector<TerminalRun> &out) const;
    void resizeBuffer(Buffer &buffer, int rows, int cols, int keepFromRow);

    int m_cols;
    int m_rows;
    int m_maxHistory;
    bool m_alt = false;
    Buffer m_primary;
    Buffer m_altBuffer;
    std::vector<uint8_t> m_dirty;
    bool m_anyDirty = true;
    int m_scrolled = 0;

    std::vector<HistoryLine> m_history; // a ring of up to m_maxHistory lines
    int m_historyStart = 0;
    int m_historyCount = 0;
    qint64 m_dropped = 0;

    std::vector<HistoryRun> m_runScratch;
    std::vector<Cell> m_blanks; // blank cells of m_blankAttr, to copy
    uint32_t m_blankAttr = 0;

    std::vector<TerminalAttr> m_attrs;
    // An open-addressed index of m_attrs (index + 1 per slot, 0 when empty), kept at most half
    // full; a compaction refills it in one pass without allocating per entry.
    std::vector<uint32_t> m_attrSlots;
    int m_attrShift = 60; // 64 - log2 of the slot count
    std::vector<QString> m_clusters;
    // The tables are compacted when they reach these sizes, which grow with what cells use so
    // that a compaction always frees at least half of them.
    size_t m_firstLimit = kFirstCompaction;
    size_t m_attrLimit = kFirstCompaction;
    size_t m_clusterLimit = kFirstCompaction;
    quint64 m_compactions = 0;
    // Cells not on a screen yet (a line being built) whose indexes a compaction keeps too.
    Cell *m_pendingCells = nullptr;
    int m_pendingCount = 0;
    TerminalAttr m_pen;
    int64_t m_penIndex = 0;   // -1: the pen changed since it was interned
    int64_t m_eraseIndex = 0; // the same for the pen's colours alone

    // A row whose last cell was just written: if the next glyph lands at the start of the row
    // below without any other cursor move, the text wrapped there.
    int m_wrapRow = -1;
    int m_wrapCol = -1;

    // The run of glyphs on the short way: the row the last glyph went to, while nothing but
    // glyphs changed the screen since. The row is marked dirty, no wrap is pending, m_fastCells
    // are its cells and m_fastAttr the pen's index (in the high half of a cell read as a
    // number). Anything else that changes cells, rows, damage, the pen or the tables ends it.
    // Its columns from the one in m_fastFrom (a place()) on, m_fastSpan of them, are neither the
    // last one nor half of a wide character nor just left of one, and glyphs on the short way
    // keep them so. No run: a span of 0.
    uint64_t m_fastFrom = 0;
    uint64_t m_fastSpan = 0;
    Cell *m_fastCells = nullptr;
    uint64_t m_fastAttr = 0;
    void endFastRow() { m_fastSpan = 0; }
};

} // namespace kv
