// TerminalInputFilter: the peer's output on its way into libvterm's parser.
//
// The peer is not trusted, and the parser of the libvterm we build against mishandles some
// input: CSI sequences with more than 16 parameters overrun its argument array, code points
// past U+10FFFF and UTF-8 encoded C1 controls come out as glyphs of impossible values or
// widths, and REP with no character before it never ends. The filter passes everything else
// on unchanged and rewrites or drops those, keeping its state between writes since the bytes
// come in chunks of any size:
// - UTF-8 is decoded and passed on only as whole, valid characters; each invalid byte reads as
//   U+FFFD, UTF-8 encoded C1 controls are dropped.
// - Escape and CSI sequences are held until complete, then passed on in a canonical form: at
//   most 16 parameters of at most 65535, one private marker, two intermediates. Malformed
//   ones are dropped, as are requests to switch the character encoding.
// - REP passes only when the parser has a character of some width to repeat.
// - Marks that join the character before them pass up to kMaxMarks after one character, as
//   many as the screen keeps in a cell: libvterm would keep every one of them in the cell,
//   and scan them all again on each write.
// - A screen fill (DECALN) goes through its own call (fill), and it counts as the cells it
//   writes toward the work of a feed; fills that follow each other with nothing in between
//   pass as one, since each overwrites the whole screen.
// - After a saved cursor comes back, the terminal is told, to bring it within the screen, and
//   the character sets saved with it come back too. The blank at 0x5F of the line-drawing
//   set, which libvterm prints as an underscore, goes in as a space.
// - An allowed switch between 80 and 132 columns clears the screen, homes the cursor and
//   resets the margins, after the terminal was told the new width (columnsSwitched). Since
//   each switch resizes the screen, one feed takes at most kMaxColumnSwitches of them.
// - OSC strings pass with the C0 controls in them dropped; DCS, APC, PM and SOS strings are
//   dropped whole (libvterm's handling of a DCS status request can crash it).
// Since every sequence is held until it is complete, the parser is between sequences after
// each write, so the terminal may send it sequences of its own (see Terminal::resize).
#pragma once

#include <QByteArray>

#include <functional>

namespace kv {

class TerminalInputFilter {
public:
    static constexpr int kMaxParams = 16;
    static constexpr int kMaxParamValue = 65535;
    static constexpr int kMaxIntermediates = 2;
    static constexpr int kMaxColumnSwitches = 32;
    // The work one feed passes on at most (and a fill more): a byte counts one, a fill the
    // cells it writes.
    static constexpr qsizetype kMaxWork = 16 * 1024;
    // Marks after one character that pass.
    static constexpr int kMaxMarks = 7;

    // Receives the filtered bytes.
    std::function<void(const char *data, qsizetype size)> sink;
    // Whether REP has a character to repeat; asked after every byte before it went to sink.
    std::function<bool()> canRepeat;
    // Fills the screen as DECALN does and returns the cells it wrote. A fill passes only
    // through here, after the bytes before it went to sink.
    std::function<qsizetype()> fill;
    // Called when a full reset (RIS) passes.
    std::function<void()> reset;
    // Called when a change of the character protection (DECSCA) or a soft reset (DECSTR),
    // which clears it, has passed to sink. A full reset and a restored cursor, which may also
    // change it, are told through reset and cursorRestored.
    std::function<void()> protectionChanged;
    // Called after a saved cursor was restored (DECRC, SCORC, leaving the alternate screen),
    // which libvterm does not keep within a size that changed since the cursor was saved.
    std::function<void()> cursorRestored;
    // Called when an allowed switch to 80 or 132 columns passes, before the screen is cleared.
    std::function<void(int cols)> columnsSwitched;

    // Takes the bytes up to the end, or until what it passed on reaches kMaxWork, or up to the
    // end of the kMaxColumnSwitches-th allowed column switch among them, and returns how many
    // it took; the rest is for another feed.
    [[nodiscard]] qsizetype feed(const char *data, qsizetype size);

    // Whether the output stopped inside an OSC string.
    bool inString() const { return m_state == String || m_state == StringEscape; }
    // The parser was told to drop the open string: the rest of it is skipped here.
    void abortString();
    // Whether the peer set scroll margins since the last reset, and whether the mode of left
    // and right margins is on.
    bool marginsSet() const { return m_marginsSet; }
    void clearMargins() { m_marginsSet = false; }
    bool leftRightMargins() const { return m_leftRightMode; }

private:
    enum State { Ground, Escape, Csi, String, StringEscape, Ignore, IgnoreEscape };

    void step(unsigned char c);
    void ground(unsigned char c);
    void utf8(unsigned char c);
    void escape(unsigned char c);
    void csi(unsigned char c);
    qsizetype csiParameters(const char *data, qsizetype size);
    qsizetype canonicalCsi(const char *data, qsizetype size);
    void finishEscape(unsigned char final);
    void finishCsi(unsigned char final);
    void startEscape();
    void put(const char *data, qsizetype size)
    {
        if (m_fillHeld)
            passFill();
        if (m_spanSize > 0)
            flushOut();
        m_out.append(data, size);
    }
    // Bytes of the feed's input that pass unchanged: they go to the sink where they are, joined
    // with those just before them in the input, unless other output came between.
    void pass(const char *data, qsizetype size);
    void put(char c) { put(&c, 1); }
    void putReplacement();
    void putCharacter();
    void flushOut();
    void passFill();
    void restored();

    State m_state = Ground;
    // What waits for the sink: input bytes of this feed, where they are, or else a copy of
    // output made here.
    const char *m_span = nullptr;
    qsizetype m_spanSize = 0;
    QByteArray m_out;
    qsizetype m_work = 0;    // in this feed, beyond its bytes
    bool m_fillHeld = false; // a fill is due before the next output
    int m_marks = 0;         // passed since the last character they join

    // A UTF-8 character in progress.
    char32_t m_cp = 0;
    int m_need = 0;
    unsigned char m_lower = 0x80, m_upper = 0xBF; // the range of the next continuation byte
    char m_utf8[4] = {};
    int m_utf8Len = 0;

    // An escape or CSI sequence in progress.
    char m_intermediates[kMaxIntermediates] = {};
    int m_intermediateCount = 0;
    bool m_bad = false;
    char m_leader = 0;
    int m_params[kMaxParams] = {};
    char m_separators[kMaxParams] = {};
    int m_paramCount = 0;      // parameters begun, the last one still open; -1 values are missing
    bool m_paramsFull = false; // the rest of the parameters are dropped

    bool m_marginsSet = false;
    bool m_leftRightMode = false;

    // The character sets, which libvterm leaves out of a saved cursor: the designation of
    // G0 to G3 (an intermediate and a final byte each) and the sets shifted into GL and GR.
    struct Charsets {
        char designation[4][2] = {{'(', 'B'}, {')', 'B'}, {'*', 'B'}, {'+', 'B'}};
        int gl = 0;
        int gr = 1;
    };
    Charsets m_charsets;
    Charsets m_savedCharsets;
    void saveCharsets() { m_savedCharsets = m_charsets; }
    bool glIsLineDrawing() const;
    void restoreCharsets();
    void resetModes();
    // 80/132 column switching: allowed (mode 40) and without clearing the screen (mode 95).
    bool m_columnSwitch = false;
    bool m_columnSwitchKeepsScreen = false;
    int m_columnSwitches = 0; // in this feed
    void switchColumns(int cols);
};

} // namespace kv
