// The terminal emulator without a view: what output does to the screen and the scroll-back,
// what keys, pastes and queries send back, and the selection's text.
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_controller.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <vterm.h>

#include <algorithm>

using namespace kv;

namespace {

// Writes output into a terminal and interprets it at once.
void feed(Terminal &terminal, const QByteArray &bytes)
{
    // write() only queues the bytes; flush() interprets them before it returns. A caller can
    // therefore check the screen at once, without running the event loop.
    terminal.write(bytes);
    terminal.flush();
}

// The same in writes of `chunk` bytes each (0: all at once).
void feedChunked(Terminal &terminal, const QByteArray &bytes, int chunk)
{
    // Zero also has to leave here because the loop below advances by `chunk`: a step of 0 would
    // never reach the end of the bytes.
    if (chunk <= 0) {
        feed(terminal, bytes);
        return;
    }
    // Each piece is interpreted before the next is written, so a sequence or a UTF-8 character cut
    // by a piece's end must be carried over inside the terminal. mid() shortens the last piece: 7
    // bytes in pieces of 3 go as 3, 3 and 1.
    for (qsizetype i = 0; i < bytes.size(); i += chunk)
        feed(terminal, bytes.mid(i, chunk));
}

// Output in `count` distinct true colours from `first` on, one '#' in each.
QByteArray colourCells(int first, int count)
{
    // The number of the colour is written as three base-256 digits, red the lowest, so different
    // numbers give different colours. 70000 is 1 * 65536 + 17 * 256 + 112 and becomes
    // 38;2;112;17;1. Numbers must stay below 256 * 65536, or blue would pass 255.
    QByteArray data;
    for (int i = first; i < first + count; ++i)
        data += "\x1b[38;2;" + QByteArray::number(i % 256) + ';' +
                QByteArray::number((i / 256) % 256) + ';' + QByteArray::number(i / 65536) + "m#";
    return data;
}

// The colour that colourCells() writes for number i. Both must split the number in the same way,
// or comparisons of a cell's colour with its number fail.
TerminalColor colourOf(int i)
{
    return TerminalColor::rgb(i % 256, (i / 256) % 256, i / 65536);
}

// The screen's rows as text, trailing blanks cut, trailing empty rows left out.
QStringList screenText(const Terminal &terminal)
{
    const TerminalScreen &screen = terminal.screen();
    QStringList rows;
    for (int r = 0; r < terminal.rows(); ++r) {
        QString text = screen.lineText(screen.historySize() + r);
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        rows << text;
    }
    // Empty rows above or between text stay in the list as empty strings, so an index in the
    // result is still the screen row. A blank screen gives an empty list.
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows;
}

// The rendition of the cell at a column of a screen row.
TerminalAttr attrAt(const Terminal &terminal, int row, int column)
{
    const TerminalScreen &screen = terminal.screen();
    // Walks the row's runs for the one whose half-open range [column, column + cells) holds the
    // column. A column outside all runs gives default attributes, just like a cell drawn in the
    // default rendition; a test that expects defaults has to check the cell's text as well.
    for (const TerminalRun &run : screen.lineRuns(screen.historySize() + row)) {
        if (column >= run.column && column < run.column + run.cells)
            return run.attr;
    }
    return {};
}

// Everything the terminal sends, collected.
struct Sent {
    // The callback below appends to this, so it holds what was sent in order, whether it came in
    // one call or several.
    QString text;
    // Counted apart from the text, since the text alone cannot tell one call from several; paste()
    // relies on it.
    int calls = 0;
    explicit Sent(Terminal &terminal)
    {
        // The lambda keeps the address of this object, so a Sent must not be copied or moved and
        // has to exist for as long as its terminal may send. Setting it replaces an onOutput the
        // terminal already had.
        terminal.onOutput = [this](const QString &out) {
            text += out;
            ++calls;
        };
    }
};

} // namespace

// Each private slot is a test of its own. A slot ending in _data fills a table first, and the slot
// of the same name without the ending then runs once for each row, fetching columns by name with
// QFETCH; names and types must match those given to addColumn. Most tests feed output to a fresh
// Terminal and compare what its screen reports, so rows and tests do not depend on each other's
// state.
class TestTerminal : public QObject {
    Q_OBJECT

private slots:
    void output_data();
    void output();
    void columnSwitchResizesTheScreen();
    void columnSwitchFloodIsTakenInSmallSteps();
    void outputGoesOnAfterAYieldedTurn();
    void renditions_data();
    void renditions();
    void wideAndSplitCharacters();
    void keys_data();
    void keys();
    void queriesAreAnsweredOnceAfterTheWrite();
    void paste_data();
    void paste();
    void largeWritesAreSlicedAcrossTurns();
    void scrollbackKeepsTenThousandLines();
    void scrollbackKeepsWhatTheLineShowed_data();
    void scrollbackKeepsWhatTheLineShowed();
    void selectionCopiesAcrossTheScrollbackBoundary();
    void copyJoinsWrappedLines();
    void wordAndLineSelection();
    void resizeMovesLinesToAndFromTheScrollback();
    void endlessColoursStayBounded();
    void hostileOutput_data();
    void hostileOutput();
    void screenFillsCountTheirCells_data();
    void screenFillsCountTheirCells();
    void marksJoinAtMostWhatACellKeeps();
    void scrollbackRunsFitANarrowerScreen();
    void clusterSurvivesTheCompactionItsPenStarts();
    void linesBackFromTheScrollbackSurviveACompaction();
    void moreLiveColoursThanSixteenBitsCount();
    void lineTypedWhileShrunkShows_data();
    void lineTypedWhileShrunkShows();
    void glyphsOverWhatARowHolds_data();
    void glyphsOverWhatARowHolds();
    void glyphsDamageTheirRowAfterTheDamageWasTaken();
    void sequencesPassAsTheyDoByteByByte_data();
    void sequencesPassAsTheyDoByteByByte();
    void outputShowsAsItDoesByteByByte_data();
    void outputShowsAsItDoesByteByByte();
};

// Each row pairs the peer's output with the rows that screenText() must give on an 80 by 24
// screen. Positions in the sequences count from 1, those in the expected text from 0.
void TestTerminal::output_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("text and newlines") << QByteArray("one\r\ntwo") << QStringList{"one", "two"};
    // 2;3H puts X into the second row at index 2. For the third row, the cursor goes to its start
    // and 2C moves it two cells right, so Z also lands at index 2, behind two blanks.
    QTest::newRow("cursor moves") << QByteArray("\x1b[2;3HX\x1b[1;1HY\x1b[3;1H\x1b[2CZ")
                                  << QStringList{"Y", "  X", "  Z"};
    // K erases from the cursor's cell on, that cell included: with the cursor on the c, only ab
    // stays.
    QTest::newRow("erase to the end of the line")
        << QByteArray("abcdef\x1b[1;3H\x1b[K") << QStringList{"ab"};
    QTest::newRow("erase the screen") << QByteArray("abc\r\ndef\x1b[2J\x1b[HX") << QStringList{"X"};
    // 2P at the b takes out b and c and pulls def left. 2@ at the 2 pushes 23 two cells right,
    // leaving two blanks behind the 1.
    QTest::newRow("insert and delete characters")
        << QByteArray("abcdef\x1b[1;2H\x1b[2P\r\n123\x1b[2;2H\x1b[2@")
        << QStringList{"adef", "1  23"};
    // The region is rows 2 to 4. a, b and c fill it, and the newline after c scrolls only those
    // three rows, which drops a and makes room for d. Four rows of text, 19 empty ones and the
    // untouched bottom row make the 24.
    QTest::newRow("scroll region keeps the rows outside it")
        << QByteArray("top\x1b[24;1Hbottom\x1b[2;4r\x1b[2;1Ha\r\nb\r\nc\r\nd")
        << (QStringList{"top", "b", "c", "d"} + QStringList(19, QString()) + QStringList{"bottom"});
    QTest::newRow("alternate screen comes and goes")
        << QByteArray("main\x1b[?1049h\x1b[HALT\x1b[?1049l") << QStringList{"main"};
    QTest::newRow("alternate screen in use")
        << QByteArray("main\x1b[?1049h\x1b[HALT") << QStringList{"ALT"};
    // The literal is split because a hex escape in C++ takes all hex digits that follow: a b
    // directly after \xff would become part of the escape. Other literals in these tables are
    // split for the same reason.
    QTest::newRow("malformed bytes show the replacement character")
        << QByteArray("a\xff"
                      "b")
        << QStringList{QStringLiteral("a\uFFFDb")};
    // ESC 7 saves the line-drawing set along with the position, so lqk after ESC 8 comes out as a
    // corner, a line and a corner. The second half does the same with CSI s and CSI u: the first x
    // is drawn, the cursor goes back to that cell, and the second x must again be a vertical line.
    QTest::newRow("line drawing comes back with a saved cursor")
        << QByteArray("\x1b(0\x1b"
                      "7\x1b(B\x1b"
                      "8lqk\x1b[sx\x1b(B\x1b[ux")
        << QStringList{QStringLiteral("\u250c\u2500\u2510\u2502")};
    // Here line drawing is in G1 and 0x0e shifts to it; 0x0f shifts back before the restore. The q
    // is a line only if the shift itself was saved, not just the sets.
    QTest::newRow("shifted set comes back with a saved cursor")
        << QByteArray("\x1b)0\x0e\x1b"
                      "7\x0f\x1b"
                      "8q")
        << QStringList{QStringLiteral("\u2500")};
    // The underscore is a blank while line drawing is active, through G0 or through a shift to G1,
    // and an ordinary underscore after each switch back to ASCII.
    QTest::newRow("line drawing has a blank for the underscore")
        << QByteArray("\x1b(0q_q\x1b(B_\x1b)0\x0e_x\x0f_")
        << QStringList{QStringLiteral("\u2500 \u2500_ \u2502_")};
    // Mode 1049 saves the cursor with its character set on entry and restores it on leaving, so
    // choosing ASCII on the alternate screen has no effect on the q afterwards.
    QTest::newRow("line drawing comes back from the alternate screen")
        << QByteArray("\x1b(0\x1b[?1049h\x1b(Bq\x1b[?1049lq")
        << QStringList{QStringLiteral("\u2500")};
    QTest::newRow("132 columns not allowed: nothing happens")
        << QByteArray("old\x1b[?3hnew") << QStringList{"oldnew"};
    // After the switch new is written at the top, and a newline on row 24 scrolls it away. That
    // happens only if the switch dropped the margins: with rows 2 to 3 still set, the first row
    // would stay. Just the ! on the last row is left.
    QTest::newRow("132 columns allowed: cleared, home, no margins")
        << QByteArray("old\r\nrow\x1b[2;3r\x1b[?40h\x1b[?3hnew\x1b[24H\n!")
        << (QStringList(23, QString()) << "!");
    // Mode 95 keeps the text over a switch, but the cursor still goes home, so N replaces the o of
    // old.
    QTest::newRow("80 columns without clearing")
        << QByteArray("old\x1b[?40;95h\x1b[?3lN") << QStringList{"Nld"};
    QTest::newRow("combining mark joins its cell")
        << QByteArray("e\xcc\x81x") << QStringList{QStringLiteral("e\u0301x")};
}

void TestTerminal::output()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, rows);
    // The peer's output may arrive split anywhere.
    for (int chunk : {0, 1}) {
        // A new terminal for each way of splitting, so that nothing the first pass left on the
        // screen can hide a difference in the second.
        Terminal terminal(80, 24);
        feedChunked(terminal, input, chunk);
        QCOMPARE(screenText(terminal), rows);
    }
}

// An allowed 80/132 switch gives the screen that many columns, tells the peer, and clears.
void TestTerminal::columnSwitchResizesTheScreen()
{
    // Once in one piece and once byte by byte; the widths told to the peer must come out the same
    // in both.
    for (int chunk : {0, 1}) {
        Terminal terminal(100, 24);
        QList<int> told;
        terminal.onResize = [&](int cols, int, int, int) { told << cols; };
        const QByteArray wide(120, 'w');
        // Without mode 40 before it, the switch is ignored: the width stays 100 and, as the list
        // of widths shows later, the peer hears nothing.
        feedChunked(terminal, "old\x1b[?3h" + wide, chunk);
        QCOMPARE(terminal.cols(), 100); // not allowed
        // The 120 letters fit one row of 132 columns but would wrap at 100, so the text shows that
        // the new width was in force for output that follows the switch in the same write.
        feedChunked(terminal, "\x1b[?40h\x1b[?3h" + wide + "\r\nnext", chunk);
        QCOMPARE(terminal.cols(), 132);
        QCOMPARE(terminal.switchedColumns(), 132);
        QCOMPARE(screenText(terminal), (QStringList{QString::fromLatin1(wide), "next"}));
        // Mode 40 is still on from the write before. At 80 columns the same 120 letters take a
        // full row and one of 40.
        feedChunked(terminal, "\x1b[?3l" + wide, chunk);
        QCOMPARE(terminal.cols(), 80);
        QCOMPARE(screenText(terminal), (QStringList{QString::fromLatin1(wide.left(80)),
                                                    QString::fromLatin1(wide.mid(80))}));
        QCOMPARE(told, (QList<int>{132, 80}));
        // A full reset ends the switched state, which is reported as 0 columns.
        feedChunked(terminal,
                    "\x1b"
                    "c",
                    chunk);
        QCOMPARE(terminal.switchedColumns(), 0);
    }
}

// A flood of column switches in one write is taken a few switches per slice, so that a turn of
// the event loop never stalls on thousands of resizes; the peer is told of a width once a turn
// at most, when it changed, and the screen ends as the last switch leaves it.
void TestTerminal::columnSwitchFloodIsTakenInSmallSteps()
{
    Terminal terminal(100, 24);
    terminal.setTimeBudget(std::chrono::milliseconds(0)); // one slice a turn
    QList<int> told;
    terminal.onResize = [&](int cols, int, int, int) { told << cols; };
    const QByteArray head = "old\x1b[?40h";
    QByteArray flood = head;
    // Every switch is 5 bytes long, so this adds 4000 switches in 20,000 bytes; the limit checked
    // below multiplies switches by those 5 bytes.
    for (int i = 0; i < 2000; ++i)
        flood += "\x1b[?3h\x1b[?3l";
    terminal.write(flood + "\x1b[?3hnew");
    QCoreApplication::processEvents();
    // The 8 are the bytes written after the flood: a switch of 5 and the three letters of new. All
    // that was written less what still waits is what the first turn took.
    const qsizetype taken = flood.size() + 8 - terminal.pendingBytes();
    // More than the head must be gone, or the turn did not reach the switches at all; at most
    // kMaxColumnSwitches of them may follow the head.
    QVERIFY(taken > head.size());
    QVERIFY2(taken <= head.size() + 5 * TerminalInputFilter::kMaxColumnSwitches,
             qPrintable(QString::number(taken)));
    // The slice has to end on a switch to 80, that is, after an even number of switches; an odd
    // number would leave 132 here. The peer gets one width for the whole slice, although the
    // screen passed through 132 on the way.
    QCOMPARE(terminal.cols(), 80);
    QCOMPARE(told, QList<int>{80});
    terminal.flush();
    // flush() takes all the remaining slices, and the last switch goes to 132. The peer is told of
    // just that width, not of those in between.
    QCOMPARE(terminal.cols(), 132);
    QCOMPARE(screenText(terminal), QStringList{"new"});
    QCOMPARE(told, (QList<int>{80, 132}));
}

// A view's yielded turn holds output back only until the event loop has run once more, also
// when output arrives meanwhile.
void TestTerminal::outputGoesOnAfterAYieldedTurn()
{
    // The second write comes after a yield and the second yield after that write, so neither may
    // drop the output or start it early: 4 and 3 bytes still wait. The event loop then has to take
    // them without a further call from the test.
    Terminal terminal(80, 24);
    terminal.write(QByteArray("one "));
    terminal.yieldTurn();
    terminal.write(QByteArray("two"));
    terminal.yieldTurn();
    QCOMPARE(terminal.pendingBytes(), qsizetype(7));
    QTRY_COMPARE(terminal.pendingBytes(), qsizetype(0));
    QCOMPARE(screenText(terminal), QStringList{"one two"});
}

// Each row sets a rendition and draws one X, whose attributes are compared with the colours and
// flags given.
void TestTerminal::renditions_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<TerminalColor>("fg");
    QTest::addColumn<TerminalColor>("bg");
    QTest::addColumn<int>("flags");

    // A default-constructed colour stands for the terminal's own foreground or background, as
    // opposed to an entry of the palette.
    const TerminalColor none;
    // Codes 30 to 37 and 40 to 47 are palette entries 0 to 7, so 31 gives 1 and 42 gives 2.
    QTest::newRow("16 colours") << QByteArray("\x1b[31;42mX") << TerminalColor::indexed(1)
                                << TerminalColor::indexed(2) << 0;
    // Codes 90 to 97 and 100 to 107 are entries 8 to 15: 91 gives 9 and 104 gives 12.
    QTest::newRow("bright colours") << QByteArray("\x1b[91;104mX") << TerminalColor::indexed(9)
                                    << TerminalColor::indexed(12) << 0;
    QTest::newRow("256 colours") << QByteArray("\x1b[38;5;200;48;5;17mX")
                                 << TerminalColor::indexed(200) << TerminalColor::indexed(17) << 0;
    QTest::newRow("true colour") << QByteArray("\x1b[38;2;1;2;3;48;2;250;251;252mX")
                                 << TerminalColor::rgb(1, 2, 3) << TerminalColor::rgb(250, 251, 252)
                                 << 0;
    QTest::newRow("bold italic underline")
        << QByteArray("\x1b[1;3;4mX") << none << none
        << int(TerminalAttr::Bold | TerminalAttr::Italic | TerminalAttr::Underline);
    QTest::newRow("reverse and strike") << QByteArray("\x1b[7;9mX") << none << none
                                        << int(TerminalAttr::Reverse | TerminalAttr::Strike);
    QTest::newRow("reset") << QByteArray("\x1b[1;31;44m\x1b[0mX") << none << none << 0;
    // 39 takes back the foreground alone; the background from 44, entry 4, must stay.
    QTest::newRow("default foreground only")
        << QByteArray("\x1b[31;44m\x1b[39mX") << none << TerminalColor::indexed(4) << 0;
}

void TestTerminal::renditions()
{
    QFETCH(QByteArray, input);
    QFETCH(TerminalColor, fg);
    QFETCH(TerminalColor, bg);
    QFETCH(int, flags);
    Terminal terminal(80, 24);
    feed(terminal, input);
    const TerminalAttr attr = attrAt(terminal, 0, 0);
    QVERIFY(attr.fg == fg);
    QVERIFY(attr.bg == bg);
    QCOMPARE(int(attr.flags), flags);
    // attrAt() also gives defaults for a column without a run, so this makes sure that the X was
    // drawn and the rows that expect defaults are not passing on an empty cell.
    QCOMPARE(terminal.screen().cellText(terminal.screen().historySize(), 0), QStringLiteral("X"));
}

void TestTerminal::wideAndSplitCharacters()
{
    Terminal terminal(10, 3);
    // "中" split between two writes, then "文" and a narrow letter.
    feed(terminal, QByteArray("\xe4\xb8"));
    feed(terminal, QByteArray("\xad\xe6\x96\x87x"));
    const TerminalScreen &screen = terminal.screen();
    // Two wide characters take cells 0 to 3 and the x cell 4; five blanks fill the row of 10. A
    // wide character appears once in the line's text, not once per cell.
    QCOMPARE(screen.lineText(0), QStringLiteral("中文x     "));
    QCOMPARE(screen.cellText(0, 0), QStringLiteral("中"));
    QCOMPARE(screen.cellText(0, 1), QString()); // the right half
    QCOMPARE(screen.cellText(0, 2), QStringLiteral("文"));
    QCOMPARE(screen.cellText(0, 4), QStringLiteral("x"));
    QCOMPARE(terminal.cursor(), QPoint(5, 0));
    const std::vector<TerminalRun> runs = screen.lineRuns(0);
    // Neighbouring wide characters share one run, here of 4 cells for 2 characters, and the narrow
    // x begins another. A reader of runs must not take cells for the number of characters.
    QCOMPARE(runs.size(), size_t(2));
    QVERIFY(runs[0].wide);
    QCOMPARE(runs[0].cells, 4);

    // A wide character that does not fit at the end of a row wraps whole.
    terminal.write(QByteArray("\x1b[2;10H\xe4\xb8\xad"));
    terminal.flush();
    // The character was sent to the last column of the second row, where just one of its two cells
    // is free, so it begins the third row.
    QCOMPARE(screen.cellText(2, 0), QStringLiteral("中"));
}

// mode is output fed before the key, to switch the terminal's modes. key, modifiers and text are
// what a key event would carry, and sent is what the peer must get; several rows leave text empty
// or give one that must not be sent as it is.
void TestTerminal::keys_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int alt = Qt::AltModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("letter") << QByteArray() << int(Qt::Key_A) << none << "a"
                            << "a";
    QTest::newRow("non-ASCII text") << QByteArray() << int(Qt::Key_Eacute) << none << "é"
                                    << "é";
    QTest::newRow("Up") << QByteArray() << int(Qt::Key_Up) << none << ""
                        << "\x1b[A";
    // With application cursor keys on, the arrow is introduced by ESC O in place of ESC [.
    QTest::newRow("Up under DECCKM") << QByteArray("\x1b[?1h") << int(Qt::Key_Up) << none << ""
                                     << "\x1bOA";
    // The modifier is sent as 1 plus a sum, in which Ctrl counts 4: hence the 5. The key's usual
    // first parameter, 1, has to be written out before it.
    QTest::newRow("Ctrl+Left") << QByteArray() << int(Qt::Key_Left) << ctrl << ""
                               << "\x1b[1;5D";
    QTest::newRow("Ctrl+C") << QByteArray() << int(Qt::Key_C) << ctrl << "\x03"
                            << "\x03";
    QTest::newRow("Ctrl+Shift+C") << QByteArray() << int(Qt::Key_C) << (ctrl | shift) << ""
                                  << "\x03";
    QTest::newRow("Ctrl+I is Tab") << QByteArray() << int(Qt::Key_I) << ctrl << ""
                                   << "\t";
    QTest::newRow("Ctrl+M is CR") << QByteArray() << int(Qt::Key_M) << ctrl << ""
                                  << "\r";
    QTest::newRow("Ctrl+[ is Escape") << QByteArray() << int(Qt::Key_BracketLeft) << ctrl << ""
                                      << "\x1b";
    // Built from a QChar, because a string literal with just a zero character would become an
    // empty string. The blank in the key's text must not be sent.
    QTest::newRow("Ctrl+Space is NUL")
        << QByteArray() << int(Qt::Key_Space) << ctrl << " " << QString(QChar(0));
    QTest::newRow("Alt+x") << QByteArray() << int(Qt::Key_X) << alt << "x"
                           << "\x1bx";
    // Alt puts an ESC before whatever the key sends without it, here the control character 0x18.
    QTest::newRow("Alt+Ctrl+x") << QByteArray() << int(Qt::Key_X) << (alt | ctrl) << ""
                                << "\x1b\x18";
    QTest::newRow("Tab") << QByteArray() << int(Qt::Key_Tab) << none << "\t"
                         << "\t";
    // Qt reports Tab with Shift as a key of its own, Key_Backtab.
    QTest::newRow("Shift+Tab") << QByteArray() << int(Qt::Key_Backtab) << shift << ""
                               << "\x1b[Z";
    QTest::newRow("Enter") << QByteArray() << int(Qt::Key_Return) << none << "\r"
                           << "\r";
    QTest::newRow("Shift+Enter") << QByteArray() << int(Qt::Key_Return) << shift << "\r"
                                 << "\r";
    // The backspace character in the key's text is not what goes out: the plain key sends DEL, and
    // it takes Ctrl to send the backspace character.
    QTest::newRow("Backspace") << QByteArray() << int(Qt::Key_Backspace) << none << "\b"
                               << "\x7f";
    QTest::newRow("Ctrl+Backspace") << QByteArray() << int(Qt::Key_Backspace) << ctrl << ""
                                    << "\b";
    QTest::newRow("Escape") << QByteArray() << int(Qt::Key_Escape) << none << "\x1b"
                            << "\x1b";
    QTest::newRow("Delete") << QByteArray() << int(Qt::Key_Delete) << none << ""
                            << "\x1b[3~";
    QTest::newRow("Home") << QByteArray() << int(Qt::Key_Home) << none << ""
                          << "\x1b[H";
    QTest::newRow("Page Down") << QByteArray() << int(Qt::Key_PageDown) << none << ""
                               << "\x1b[6~";
    QTest::newRow("F1") << QByteArray() << int(Qt::Key_F1) << none << ""
                        << "\x1bOP";
    QTest::newRow("F5") << QByteArray() << int(Qt::Key_F5) << none << ""
                        << "\x1b[15~";
}

void TestTerminal::keys()
{
    QFETCH(QByteArray, mode);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    Terminal terminal;
    Sent out(terminal);
    feed(terminal, mode);
    // The key must be reported as taken, and its bytes must have gone out by the time the call
    // returns: there is no flush before the comparison.
    QVERIFY(terminal.keyInput(key, Qt::KeyboardModifiers(modifiers), text));
    QCOMPARE(out.text, sent);
}

void TestTerminal::queriesAreAnsweredOnceAfterTheWrite()
{
    Terminal terminal;
    QStringList answers;
    // Set only while write() runs, so that the callback can tell whether it was called from inside
    // it.
    bool inWrite = false;
    // The callback may write into the terminal: libvterm is not running any more.
    terminal.onOutput = [&](const QString &text) {
        QVERIFY(!inWrite);
        answers << text;
        terminal.write(QByteArray("answered"));
    };
    inWrite = true;
    // Two queries with a cursor move between them: the terminal's attributes first, then the
    // position, which is answered counting from 1 as row 3, column 5.
    terminal.write(QByteArray("\x1b[c\x1b[3;5H\x1b[6n"));
    inWrite = false;
    QCOMPARE(answers.size(), 0); // nothing happens inside write()
    terminal.flush();
    // Both answers arrive in a single call, in the order of the queries.
    QCOMPARE(answers, QStringList{QStringLiteral("\x1b[?1;2c\x1b[3;5R")});
    // The same flush() also took what the callback wrote, so nothing waits. That text has no query
    // in it, so the callback does not run again; it begins at the cursor, behind four blanks in
    // the third row.
    QCOMPARE(terminal.pendingBytes(), 0);
    QCOMPARE(screenText(terminal).value(2), QStringLiteral("    answered"));
}

void TestTerminal::paste_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");

    // A lone LF and a CR LF pair each become one CR, as if Enter had been pressed once.
    QTest::newRow("plain, newlines become CR") << QByteArray() << "ls\n-l\r\nx"
                                               << "ls\r-l\rx";
    QTest::newRow("bracketed") << QByteArray("\x1b[?2004h") << "a\nb"
                               << "\x1b[200~a\rb\x1b[201~";
    // Just the marker is cut out. The text behind it stays, inside the brackets, so the program
    // reads it as pasted rather than typed.
    QTest::newRow("bracketed, an end marker in the text cannot close it")
        << QByteArray("\x1b[?2004h") << "x\x1b[201~rm y\n"
        << "\x1b[200~xrm y\r\x1b[201~";
    const QString end = QStringLiteral("\x1b[201~");
    // Cutting out the inner marker brings ESC [20 and 1~ together, which is a new end marker. One
    // pass over the text would leave it in, so the removal has to go on until none is left.
    QTest::newRow("bracketed, a marker nested in a marker")
        << QByteArray("\x1b[?2004h") << "a\x1b[20" + end + "1~rm y\n"
        << "\x1b[200~arm y\r\x1b[201~";
    // Removing the first marker forms a second, and removing that one forms a third from ESC [2
    // and 01~. The marker placed between ESC and [201~ does the same at the other end, and only
    // the x remains.
    QTest::newRow("bracketed, markers nested three deep")
        << QByteArray("\x1b[?2004h") << "\x1b[2\x1b[20" + end + "1~01~\x1b" + end + "[201~x"
        << "\x1b[200~x\x1b[201~";
    QTest::newRow("bracketed, markers one after another")
        << QByteArray("\x1b[?2004h") << "a" + end + end + "b"
        << "\x1b[200~ab\x1b[201~";
    // A start marker inside a paste does not end it, so it is passed on unchanged.
    QTest::newRow("bracketed, the start marker stays text")
        << QByteArray("\x1b[?2004h") << "\x1b[200~a"
        << "\x1b[200~\x1b[200~a\x1b[201~";
    QTest::newRow("bracketed mode turned off again") << QByteArray("\x1b[?2004h\x1b[?2004l") << "a"
                                                     << "a";
}

void TestTerminal::paste()
{
    QFETCH(QByteArray, mode);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    Terminal terminal;
    Sent out(terminal);
    feed(terminal, mode);
    terminal.paste(text);
    QCOMPARE(out.text, sent);
    // The markers and the text go out together in one call, so nothing else that is sent can come
    // between them.
    QCOMPARE(out.calls, 1);
}

void TestTerminal::largeWritesAreSlicedAcrossTurns()
{
    Terminal terminal(80, 24);
    // One millisecond a turn is far less than the 60,000 lines need, so the work has to spread
    // over several turns.
    terminal.setTimeBudget(std::chrono::milliseconds(1));
    QSignalSpy changed(&terminal, &Terminal::changed);
    QByteArray data;
    for (int i = 0; i < 60000; ++i)
        data += "line " + QByteArray::number(i) + " of a long stream of output\r\n";
    terminal.write(data);
    QCOMPARE(terminal.pendingBytes(), data.size()); // nothing interpreted inside write()
    QCoreApplication::processEvents();
    // After one turn some output must be gone and some must be left: the first shows that the turn
    // did work, the second that it stopped at its budget.
    QVERIFY(terminal.pendingBytes() > 0);
    QVERIFY(terminal.pendingBytes() < data.size());
    // The wait is longer than the usual one of QTRY_COMPARE, to leave slow machines time for the
    // whole stream.
    QTRY_COMPARE_WITH_TIMEOUT(terminal.pendingBytes(), 0, 60000);
    // A view is told of changes along the way, not just once at the end.
    QVERIFY(changed.count() > 1);
    // The data ends with a newline, so the cursor is on the empty last row, 23, and the last line
    // of text on row 22.
    QCOMPARE(screenText(terminal).value(22),
             QStringLiteral("line 59999 of a long stream of output"));
}

void TestTerminal::scrollbackKeepsTenThousandLines()
{
    Terminal terminal(80, 24);
    QByteArray data;
    for (int i = 0; i < 12000; ++i)
        data += "line " + QByteArray::number(i) + "\r\n";
    feed(terminal, data);
    const TerminalScreen &screen = terminal.screen();
    // 12,000 lines and the empty line of the cursor: 11,977 left the screen, 10,000 stay.
    QCOMPARE(screen.historySize(), 10000);
    QCOMPARE(screen.droppedLines(), qint64(1977));
    // With 1977 lines dropped, line i of the screen object is output line i + 1977. Index 9999 is
    // thus the newest line in the scroll-back, and 10000 is the top row of the screen.
    QCOMPARE(screen.lineText(0).trimmed(), QStringLiteral("line 1977"));
    QCOMPARE(screen.lineText(9999).trimmed(), QStringLiteral("line 11976"));
    QCOMPARE(screen.lineText(10000).trimmed(), QStringLiteral("line 11977"));
    // Kept as text, not as cells: far below 80 cells of 8 bytes a line.
    QVERIFY2(screen.historyMemory() < 10000 * 200,
             QByteArray::number(quint64(screen.historyMemory())));
}

// A line that leaves the top of the screen reads the same from the scroll-back: its text (blanks
// as spaces, but for those at its end) and its runs.
void TestTerminal::scrollbackKeepsWhatTheLineShowed_data()
{
    // Each line fits the 24 columns of the test's terminal, so it takes one row and leaves the
    // screen as one line. The rows mix in cells that differ from plain narrow text, each at a
    // place inside the line.
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain, more than sixteen cells") << QByteArray("abcdefghijklmnopqrstuvwx");
    QTest::newRow("narrow characters of U+8000 and above")
        << QByteArray("ab\xef\xbd\xa1\xef\xbd\xa2"
                      "cdefgh\xef\xbf\xbdijklmn\xef\xbe\x9fop");
    // The cursor jumps leave cells 2 and 3, and again those before index 14, never written; they
    // must still read as spaces from the scroll-back.
    QTest::newRow("blanks among them") << QByteArray("ab\x1b[5Gcd\x1b[15Gefghijklmn");
    QTest::newRow("a protected cell among them")
        << QByteArray("abcdefgh\x1b[1\"qP\x1b[0\"qijklmnopq");
    QTest::newRow("colours change among them")
        << QByteArray("abcdefghij\x1b[31mklmnopqrs\x1b[0mtu");
    QTest::newRow("a wide character after eight cells")
        << QByteArray("abcdefgh\xe4\xb8\xadijklmnopqr");
    QTest::newRow("characters with marks among them") << QByteArray("abcdefghij\xcc\x81klmnopqrst");
}

void TestTerminal::scrollbackKeepsWhatTheLineShowed()
{
    QFETCH(QByteArray, line);
    Terminal terminal(24, 2);
    feed(terminal, line);
    const TerminalScreen &screen = terminal.screen();
    QCOMPARE(screen.historySize(), 0);
    QString text = screen.lineText(0);
    // The scroll-back does not keep the blanks at a line's end, so they are cut from the screen's
    // text before the two are compared.
    while (text.endsWith(u' '))
        text.chop(1);
    const std::vector<TerminalRun> runs = screen.lineRuns(0);
    // The first newline reaches the second and last row, the next one scrolls. One line leaves the
    // screen, and index 0 now means the same line in the scroll-back.
    feed(terminal, "\r\n\r\n");
    QCOMPARE(screen.historySize(), 1);
    QCOMPARE(screen.lineText(0), text);
    const std::vector<TerminalRun> kept = screen.lineRuns(0);
    // A failed QCOMPARE returns from the test, so the loop below runs only when both lists have
    // the same length and its index fits both.
    QCOMPARE(kept.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        QCOMPARE(kept[i].text, runs[i].text);
        QCOMPARE(kept[i].column, runs[i].column);
        QCOMPARE(kept[i].cells, runs[i].cells);
        QCOMPARE(kept[i].wide, runs[i].wide);
        QVERIFY(kept[i].attr == runs[i].attr);
    }
}

void TestTerminal::selectionCopiesAcrossTheScrollbackBoundary()
{
    Terminal terminal(80, 24);
    TerminalController controller(terminal);
    QByteArray data;
    for (int i = 0; i < 12000; ++i)
        data += "line " + QByteArray::number(i) + "\r\n";
    feed(terminal, data);
    // Line n of the output is absolute line n; 11976 is the last in the scroll-back.
    controller.select({11975, 2}, {11978, 4});
    // The end column is exclusive: from column 2 of the first line to before column 4 of the last.
    // The two lines between are taken whole, without the blanks that fill their rows.
    QCOMPARE(controller.selectedText(), QStringLiteral("ne 11975\nline 11976\nline 11977\nline"));

    // More output scrolls the same text into the scroll-back; the selection follows it.
    feed(terminal, QByteArray("more\r\nmore\r\n"));
    // Selections are kept in absolute line numbers, which go on counting lines that were dropped,
    // so scrolling does not shift them.
    QCOMPARE(controller.selectedText(), QStringLiteral("ne 11975\nline 11976\nline 11977\nline"));

    // A selection whose start was dropped keeps what is left.
    QCOMPARE(terminal.screen().droppedLines(), qint64(1979));
    controller.select({100, 0}, {1981, 6});
    QCOMPARE(controller.selectedText(), QStringLiteral("line 1979\nline 1980\nline 1"));
}

void TestTerminal::copyJoinsWrappedLines()
{
    Terminal terminal(10, 3);
    TerminalController controller(terminal);
    feed(terminal, QByteArray("abcdefghij klmno\r\nnext  \r\n"));
    controller.select({0, 0}, {2, 10});
    QCOMPARE(controller.selectedText(), QStringLiteral("abcdefghij klmno\nnext"));
    // Also once the lines are in the scroll-back.
    feed(terminal, QByteArray("1\r\n2\r\n3\r\n4\r\n"));
    QVERIFY(terminal.screen().historySize() >= 3);
    // The mark for a wrap is on the row that goes on in the next one, and it must move into the
    // scroll-back with its row, or the copy would gain a newline.
    QVERIFY(terminal.screen().lineWrapped(0));
    QCOMPARE(controller.selectedText(), QStringLiteral("abcdefghij klmno\nnext"));
    // A line ended by CR LF at the margin is not wrapped.
    Terminal exact(5, 3);
    TerminalController exactController(exact);
    // Five letters fill the row exactly and leave a wrap pending. CR LF then moves on without a
    // character having wrapped, so the copy keeps the newline.
    feed(exact, QByteArray("abcde\r\nfg"));
    exactController.select({0, 0}, {1, 5});
    QCOMPARE(exactController.selectedText(), QStringLiteral("abcde\nfg"));
}

void TestTerminal::wordAndLineSelection()
{
    Terminal terminal(40, 3);
    TerminalController controller(terminal);
    terminal.write(QByteArray("cat /etc/hosts; echo done\r\nsecond line"));
    terminal.flush();
    // Column 7 is inside the path. The slashes belong to the word, the blank and the semicolon
    // around it do not, so cells 4 to 13 are selected.
    controller.begin({0, 7}, TerminalController::Unit::Word);
    QCOMPARE(controller.selectedText(), QStringLiteral("/etc/hosts"));
    // Extending also goes by whole words: column 22 is the second letter of done, and the
    // selection takes the word to its end.
    controller.extend({0, 22});
    QCOMPARE(controller.selectedText(), QStringLiteral("/etc/hosts; echo done"));
    controller.begin({1, 3}, TerminalController::Unit::Line);
    QCOMPARE(controller.selectedText(), QStringLiteral("second line"));
    // Extending to a line above the first one turns the selection round; the line it began with
    // stays selected as a whole.
    controller.extend({0, 0});
    QCOMPARE(controller.selectedText(), QStringLiteral("cat /etc/hosts; echo done\nsecond line"));
    // Created after the selections were made, so it counts only the signal from clearing.
    QSignalSpy cleared(&controller, &TerminalController::selectionChanged);
    controller.clearSelection();
    QVERIFY(!controller.hasSelection());
    QCOMPARE(cleared.count(), 1);
}

void TestTerminal::resizeMovesLinesToAndFromTheScrollback()
{
    // Ten rows of text fill the screen exactly, the last one without a newline, so nothing has
    // scrolled before the first resize.
    Terminal terminal(20, 10);
    QList<QList<int>> sizes;
    terminal.onResize = [&](int cols, int rows, int w, int h) {
        sizes << QList<int>{cols, rows, w, h};
    };
    for (int i = 0; i < 10; ++i)
        feed(terminal, "row " + QByteArray::number(i) + (i < 9 ? "\r\n" : ""));
    QCOMPARE(terminal.screen().historySize(), 0);
    // Six of the ten rows have to leave at the top. The cursor keeps its place in the text, at the
    // end of row 9, and so moves from screen row 9 to 3. The last two numbers are handed on to
    // onResize unchanged.
    terminal.resize(20, 4, 200, 64);
    QCOMPARE(sizes, (QList<QList<int>>{{20, 4, 200, 64}}));
    QCOMPARE(terminal.screen().historySize(), 6);
    QCOMPARE(screenText(terminal), (QStringList{"row 6", "row 7", "row 8", "row 9"}));
    QCOMPARE(terminal.cursor(), QPoint(5, 3));
    // Four rows more bring back the four newest lines of the scroll-back, so 2 of the 6 remain,
    // row 2 is the first on the screen, and the cursor goes down by four.
    terminal.resize(20, 8, 200, 128);
    QCOMPARE(terminal.screen().historySize(), 2);
    QCOMPARE(screenText(terminal).first(), QStringLiteral("row 2"));
    QCOMPARE(terminal.cursor(), QPoint(5, 7));
    // Output goes on at the cursor.
    feed(terminal, QByteArray("!"));
    QCOMPARE(screenText(terminal).last(), QStringLiteral("row 9!"));
    // The same size again reports nothing.
    terminal.resize(20, 8, 200, 128);
    QCOMPARE(sizes.size(), 2);
}

void TestTerminal::endlessColoursStayBounded()
{
    Terminal terminal(80, 24, 100);
    QByteArray data;
    // 70,001 cells, each in a colour of its own, more than 16 bits can number. The terminal keeps
    // just 100 lines of scroll-back, so most of these colours are no longer in use by the end.
    for (int i = 0; i <= 70000; ++i)
        data += "\x1b[38;2;" + QByteArray::number(i % 256) + ";" +
                QByteArray::number((i / 256) % 256) + ";" + QByteArray::number(i / 65536) + "m#";
    feed(terminal, data);
    // The last character keeps its own colour after the table was compacted.
    const int last = 70000;
    // 70,001 cells are 875 rows of 80 and one more, so the cursor stands at column 1, right after
    // the last #. With a multiple of 80 it would wait on the last column, and the column before it
    // would be the wrong cell.
    const QPoint cursor = terminal.cursor();
    const TerminalAttr attr = attrAt(terminal, cursor.y(), cursor.x() - 1);
    QVERIFY(attr.fg == TerminalColor::rgb(last % 256, (last / 256) % 256, last / 65536));
    feed(terminal, QByteArray("\x1b[0mok"));
    QVERIFY(attrAt(terminal, terminal.cursor().y(), terminal.cursor().x() - 1).fg ==
            TerminalColor{});
}

// Output a peer's shell can print that once brought the process down or froze it.
void TestTerminal::hostileOutput_data()
{
    // before is fed, then the screen takes the size if it is valid, then after is fed. QSize() is
    // invalid and means no resize. Each row must give its text, and must leave the cursor on the
    // screen, for every way of splitting the output.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QSize>("size"); // a resize between the two writes, when valid
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("rows");

    const QString bad = QStringLiteral("\uFFFD");
    // Each byte of the malformed form shows a replacement character of its own: four here, five
    // for the five-byte form and eight for the three forms in the row after that.
    QTest::newRow("code point past U+10FFFF")
        << QByteArray("a\xf4\x90\x80\x80"
                      "b")
        << QSize() << QByteArray() << QStringList{"a" + bad.repeated(4) + "b"};
    QTest::newRow("five-byte form") << QByteArray("a\xf8\x88\x80\x80\x80") << QSize()
                                    << QByteArray("b") << QStringList{"a" + bad.repeated(5) + "b"};
    QTest::newRow("overlong and surrogate forms")
        << QByteArray("\xc0\xaf\xe0\x80\xaf\xed\xa0\x80") << QSize() << QByteArray("x")
        << QStringList{bad.repeated(8) + "x"};
    QTest::newRow("16 empty parameters") << QByteArray("a\x1b[" + QByteArray(16, ';') + "mb")
                                         << QSize() << QByteArray() << QStringList{"ab"};
    QTest::newRow("19 sub-parameters") << QByteArray("a\x1b[" + QByteArray(19, ':') + "mb")
                                       << QSize() << QByteArray() << QStringList{"ab"};
    // 41 parameters, of which H uses the first two. Both are 1, so the x is drawn at the top left
    // and the 3 at the end plays no part.
    QTest::newRow("many parameters still apply the first 16")
        << QByteArray("\x1b[" + QByteArray("1;").repeated(40) + "3Hx") << QSize() << QByteArray()
        << QStringList{"x"};
    // The column is cut to the last one there is, so the x shows at index 79 of the second row.
    QTest::newRow("a parameter past 65535")
        << QByteArray("\x1b[2;99999999999Hx") << QSize() << QByteArray()
        << QStringList{QString(), QString(79, u' ') + u'x'};
    // Both the region and the cursor lie below the ten rows that remain. The newline must still
    // find a valid last row, and ok appears on it.
    QTest::newRow("scroll region beyond a shrunk screen")
        << QByteArray("\x1b[20;24r\x1b[24H") << QSize(80, 10) << QByteArray("\nok")
        << (QStringList(9, QString()) << "ok");
    QTest::newRow("scroll region, shrink to one cell")
        << QByteArray("\x1b[5;10r") << QSize(1, 1) << QByteArray("\nx") << QStringList{"x"};
    // The resize comes while the title is being collected. The rest of the title must still be
    // taken as part of it and not be printed.
    QTest::newRow("shrink inside an open title string")
        << QByteArray("\x1b[20;24r\x1b[24H\x1b]0;ti") << QSize(80, 10) << QByteArray("tle\x07\nok")
        << (QStringList(9, QString()) << "ok");
    // The saved row 20 becomes the last of ten, and column 5 is kept, so x comes after four
    // blanks. Going to the alternate screen and back saves and restores that position, and y
    // follows x.
    QTest::newRow("saved cursor beyond a shrunk screen") << QByteArray("\x1b[20;5H\x1b"
                                                                       "7")
                                                         << QSize(80, 10)
                                                         << QByteArray("\x1b"
                                                                       "8x\x1b[?1049h\x1b[?1049ly")
                                                         << (QStringList(9, QString()) << "    xy");
    QTest::newRow("saved cursor beyond a one-cell screen, leaving the alternate screen")
        << QByteArray("\x1b[6;2H\x1b"
                      "7")
        << QSize(1, 1) << QByteArray("\x1b[?1049lx") << QStringList{"x"};
    QTest::newRow("repeat with nothing to repeat")
        << QByteArray("\x1b[b") << QSize() << QByteArray("ok") << QStringList{"ok"};
    QTest::newRow("repeat after an escape that turns into a CSI")
        << QByteArray("\x1b([b\x1b[b") << QSize() << QByteArray("ok") << QStringList{"ok"};
    // One a is drawn by the character itself and three by the repeat.
    QTest::newRow("repeat after a character")
        << QByteArray("a\x1b[3b") << QSize() << QByteArray() << QStringList{"aaaa"};
    QTest::newRow("repeat after a full reset") << QByteArray("a\x1b"
                                                             "c\x1b[3b")
                                               << QSize() << QByteArray("ok") << QStringList{"ok"};
    // A fill draws every cell but gives libvterm nothing to repeat; it leaves the cursor home.
    const QStringList filled(24, QString(80, u'E'));
    QStringList filledOk = filled;
    filledOk[0].replace(0, 2, QStringLiteral("ok"));
    QTest::newRow("repeat after a screen fill")
        << QByteArray("\x1b#8\x1b[b") << QSize() << QByteArray("ok") << filledOk;
    QTest::newRow("repeat after a full reset and a screen fill")
        << QByteArray("\x1b"
                      "c\x1b#8\x1b[b")
        << QSize() << QByteArray("ok") << filledOk;
    QTest::newRow("repeat after a character, a full reset and a screen fill")
        << QByteArray("a\x1b"
                      "c\x1b#8\x1b[b")
        << QSize() << QByteArray("ok") << filledOk;
    // The a leaves the cursor at index 1 and the fill covers its cell with an E. The three repeats
    // are drawn from the cursor on, at indexes 1 to 3, and the first cell keeps its E.
    QStringList filledRepeated = filled;
    filledRepeated[0].replace(1, 3, QStringLiteral("aaa"));
    QTest::newRow("repeat after a character and a screen fill")
        << QByteArray("a\x1b#8\x1b[3b") << QSize() << QByteArray() << filledRepeated;
    // The character of no width comes first and has no cell to join. The repeat has to take the b,
    // the last character drawn, which gives three of them.
    QTest::newRow("repeat after characters that follow one of no width")
        << QByteArray("\xe2\x80\x8b"
                      "ab\x1b[2b")
        << QSize() << QByteArray() << QStringList{"abbb"};
    // The a stands in the last column with a wrap pending when the mark arrives in a second write.
    // The expected rows have neither the mark nor a repeated character: the a stays as it was, and
    // ok goes to the next row.
    QTest::newRow("repeat after a mark that follows a character at the right edge")
        << QByteArray("\x1b[80Ga") << QSize() << QByteArray("\xcc\x81\x1b[bok")
        << QStringList{QString(79, u' ') + u'a', QStringLiteral("ok")};
    // With the cursor on the first row, the screen loses rows from the bottom instead of moving
    // the top into the scroll-back, so x is still drawn on the first row.
    QTest::newRow("shrink below the cursor's row keeps the cursor")
        << QByteArray("\x1b[24;1Hbottom\x1b[1;1H") << QSize(80, 4) << QByteArray("x")
        << QStringList{"x"};
    QTest::newRow("C1 control as UTF-8 at column 0")
        << QByteArray("\xc2\x80") << QSize() << QByteArray("ok") << QStringList{"ok"};
    QTest::newRow("status request strings are dropped")
        << QByteArray("\x1b[7n\x1b[:\x1b[>\xa9\x1b[?6n\x1bP$qm;\\qm\x1b\\ok") << QSize()
        << QByteArray() << QStringList{"ok"};
    QTest::newRow("application strings are dropped")
        << QByteArray("a\x1b_secret\x1b\\b\x1bXsos\x07"
                      "c")
        << QSize() << QByteArray() << QStringList{"abc"};
}

void TestTerminal::hostileOutput()
{
    QFETCH(QByteArray, before);
    QFETCH(QSize, size);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, rows);
    // Pieces of 3 bytes cut sequences and UTF-8 characters at places that neither whole writes nor
    // single bytes reach.
    for (int chunk : {0, 1, 3}) {
        Terminal terminal(80, 24);
        feedChunked(terminal, before, chunk);
        if (size.isValid())
            terminal.resize(size.width(), size.height());
        feedChunked(terminal, after, chunk);
        QCOMPARE(screenText(terminal), rows);
        const QPoint cursor = terminal.cursor();
        QVERIFY2(cursor.x() >= 0 && cursor.x() < terminal.cols() && cursor.y() >= 0 &&
                     cursor.y() < terminal.rows(),
                 qPrintable(QStringLiteral("cursor at %1,%2").arg(cursor.x()).arg(cursor.y())));
        // The rows read the same once they went to the scroll-back.
        const int top = terminal.screen().historySize();
        // From the last row, each newline scrolls by one, so as many newlines as there are rows
        // push the whole screen out.
        feed(terminal, "\x1b[" + QByteArray::number(terminal.rows()) + "H" +
                           QByteArray(terminal.rows(), '\n'));
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(terminal.screen().lineText(top + i).trimmed(), rows[i].trimmed());
    }
}

// A screen fill costs its cells, not its three bytes: a slice takes fills of as many cells as it
// would take characters of plain text. Fills with nothing between them cost one fill; either
// way the screen ends filled.
void TestTerminal::screenFillsCountTheirCells_data()
{
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("minUnits"); // taken in one turn
    QTest::addColumn<int>("maxUnits");
    // 200 by 50 is the size of the test's terminal, 10,000 cells a fill; both places must change
    // together. The one added allows for the fill that crosses the limit, since it is taken whole.
    const int fillsPerSlice = int(TerminalInputFilter::kMaxWork / (200 * 50)) + 1;
    // The empty rendition sequence draws nothing, but it keeps neighbouring fills from being
    // merged into one.
    QTest::newRow("fills with output between") << QByteArray("\x1b#8\x1b[m") << 1 << fillsPerSlice;
    // The limits are equal, so the first turn must take all 200: merged, they cost no more than a
    // single fill.
    QTest::newRow("fills back to back") << QByteArray("\x1b#8") << 200 << 200;
}

void TestTerminal::screenFillsCountTheirCells()
{
    QFETCH(QByteArray, unit);
    QFETCH(int, minUnits);
    QFETCH(int, maxUnits);
    Terminal terminal(200, 50);
    terminal.setTimeBudget(std::chrono::milliseconds(0)); // one slice a turn
    const QByteArray data = unit.repeated(200) + "ok";
    terminal.write(data);
    QCoreApplication::processEvents();
    // The two bytes of ok are less than either unit, so the division gives 200 and not more when
    // everything was taken.
    const qsizetype units = (data.size() - terminal.pendingBytes()) / unit.size();
    QVERIFY2(units >= minUnits && units <= maxUnits, qPrintable(QString::number(units)));
    terminal.flush();
    const QStringList rows = screenText(terminal);
    QCOMPARE(rows.size(), 50);
    QCOMPARE(rows.first(), QStringLiteral("ok") + QString(198, u'E'));
    QCOMPARE(rows.last(), QString(200, u'E'));
}

// libvterm adds every mark that follows a character to that character's cell, across writes,
// and scans them all again on each write; the screen keeps only a few. Of each code point that
// libvterm joins to the character before it, the filter passes only as many as a cell keeps,
// also when they come in writes of their own and after sequences that leave the cursor.
void TestTerminal::marksJoinAtMostWhatACellKeeps()
{
    struct Probe {
        char32_t joining = 0; // the code point asked about
        bool joined = false;
        int longest = 0; // the most code points libvterm handed over for one cell
    } probe;
    // The struct is filled by position: the first entry receives the glyphs and the rest stay
    // null. libvterm keeps the pointer it is given, so the table is static.
    static const VTermStateCallbacks callbacks = {
        [](VTermGlyphInfo *info, VTermPos pos, void *user) {
            auto *p = static_cast<Probe *>(user);
            int n = 0;
            // The list of code points ends with a zero, so this counts those in the cell.
            while (info->chars[n] != 0)
                ++n;
            p->longest = std::max(p->longest, n);
            // The code point counts as joined only if it is handed over as the second one in the
            // top left cell, right behind the a. A character with a cell of its own is reported at
            // another column.
            p->joined = p->joined || (pos.row == 0 && pos.col == 0 && info->chars[0] == 'a' &&
                                      info->chars[1] == p->joining);
            return 1;
        },
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    VTerm *vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermState *state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &callbacks, &probe);
    vterm_state_reset(state, 1);
    auto write = [&](const QByteArray &bytes) {
        vterm_input_write(vt, bytes.constData(), size_t(bytes.size()));
    };
    // The code points that libvterm joins to the character before them.
    QList<char32_t> joining;
    // Starts behind the control characters and leaves out surrogates, which are not characters and
    // have no valid UTF-8 form.
    for (char32_t cp = 0xA0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        probe.joining = cp;
        probe.joined = false;
        // Every code point gets a fresh a in the top left cell, so a mark from the round before
        // cannot be taken for this one.
        write("\x1b[Ha");
        write(QString::fromUcs4(&cp, 1).toUtf8());
        if (probe.joined)
            joining << cp;
    }
    // Shows that the probe works at all: a well-known combining mark is found and a plain letter
    // is not. With an empty list the loop below would check nothing.
    QVERIFY(joining.contains(0x301));
    QVERIFY(!joining.contains(U'b'));

    TerminalInputFilter filter;
    // From here on the same libvterm is fed through the filter, so the probe sees just what the
    // filter lets pass.
    filter.sink = [&](const char *data, qsizetype size) { write(QByteArray(data, size)); };
    for (char32_t cp : std::as_const(joining)) {
        const QByteArray mark = QString::fromUcs4(&cp, 1).toUtf8();
        probe.longest = 0;
        // 36 marks on one a in all: 20 in the first write, one after a rendition change, 12 in
        // writes of their own, and 3 after another rendition change. Neither a new write nor a
        // sequence that leaves the cursor in place may start the count again.
        QByteArrayList inputs{"\x1b[Ha" + mark.repeated(20), "\x1b[1m" + mark};
        inputs += QByteArrayList(12, mark);
        inputs << "\x1b[m" + mark.repeated(3);
        for (const QByteArray &input : std::as_const(inputs)) {
            // feed() may take less than it was offered and returns how much, so the rest is
            // offered again until the input is used up.
            for (qsizetype taken = 0; taken < input.size();)
                taken += filter.feed(input.constData() + taken, input.size() - taken);
        }
        QVERIFY2(probe.longest <= TerminalScreen::kMaxCellCodePoints,
                 qPrintable(QStringLiteral("U+%1: %2 code points in a cell")
                                .arg(uint(cp), 4, 16, QLatin1Char('0'))
                                .arg(probe.longest)));
    }
    vterm_free(vt);
}

// Scroll-back lines from a wider screen read as the cells that fit the screen now.
void TestTerminal::scrollbackRunsFitANarrowerScreen()
{
    Terminal terminal(20, 3);
    feed(terminal, "abcdefghij\x1b[31m\xe4\xb8\x80\xe4\xb8\x80xyz\r\n\n\n\n");
    terminal.resize(13, 3);
    const std::vector<TerminalRun> runs = terminal.screen().lineRuns(0);
    // At 13 columns the letters take 0 to 9 and the first wide character 10 and 11. The second
    // would need 12 and 13, so it is left out whole.
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs[0].text, QStringLiteral("abcdefghij"));
    // Half a wide character does not fit.
    QCOMPARE(runs[1].text, QStringLiteral("\u4e00"));
    QCOMPARE(runs[1].cells, 2);
    // At 11 columns one cell is left after the letters, too few for a wide character, so the
    // second run disappears.
    terminal.resize(11, 3);
    QCOMPARE(terminal.screen().lineRuns(0).size(), size_t(1));
}

// A combining mark makes a cluster of its cell; a new colour at that very cell makes the
// attribute table full, and the compaction that follows must keep the cluster.
void TestTerminal::clusterSurvivesTheCompactionItsPenStarts()
{
    Terminal terminal(80, 24, 100);
    // Taken from the screen's own limit, so the next new colour still meets the full table if the
    // limit is changed.
    const int colours = int(TerminalScreen::kFirstCompaction) - 1;
    QByteArray data = colourCells(1, colours);
    data += "\r\n\x1b[38;2;1;2;3me\xcc\x81";
    feed(terminal, data);
    QCOMPARE(screenText(terminal).last(), QStringLiteral("e\u0301"));
    QVERIFY(attrAt(terminal, terminal.cursor().y(), 0).fg == TerminalColor::rgb(1, 2, 3));
    // The line keeps its text in the scroll-back too.
    feed(terminal, QByteArray(24, '\n'));
    QCOMPARE(terminal.screen().lineText(terminal.screen().historySize() - 1).trimmed(),
             QStringLiteral("e\u0301"));
}

// Growing the screen takes colourful lines back from the scroll-back while the attribute
// table is nearly full of the alternate screen's colours: each line must come back with its
// own colours and text.
void TestTerminal::linesBackFromTheScrollbackSurviveACompaction()
{
    Terminal terminal(80, 24, 1000);
    QByteArray data;
    // Each line is one cell with a mark in a palette colour and 79 cells in true colours, 80 in
    // all, so it wraps without a newline. The numbers from 0x200000 on differ from line to line
    // and are far above the 100,000 used on the alternate screen, so a mix-up shows as a wrong
    // colour.
    for (int i = 0; i < 200; ++i)
        data += "\x1b[38;5;" + QByteArray::number(i % 256) + "ma\xcc\x81" +
                colourCells(0x200000 + i * 79, 79);
    data += "\x1b[?1049h" + colourCells(0, 100000) + "\x1b[?1049l";
    feed(terminal, data);
    const TerminalScreen &screen = terminal.screen();
    QList<std::vector<TerminalRun>> before;
    // Read while 176 of the 200 lines are in the scroll-back, as the reference for after the
    // resize.
    for (int line = 0; line < screen.lineCount(); ++line)
        before << screen.lineRuns(line);
    // 224 rows are the 24 on the screen and 200 more, so the scroll-back empties completely. No
    // line is dropped, and each keeps its index.
    terminal.resize(80, 224);
    QCOMPARE(screen.historySize(), 0);
    for (int line = 0; line < before.size(); ++line) {
        const std::vector<TerminalRun> after = screen.lineRuns(line);
        QCOMPARE(after.size(), before[line].size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].text, before[line][i].text);
            QVERIFY2(after[i].attr == before[line][i].attr, qPrintable(QString::number(line)));
        }
    }
}

// A screen can show more colours than 16 bits count: each cell keeps its own.
void TestTerminal::moreLiveColoursThanSixteenBitsCount()
{
    // 80,000 cells, more than the 65,536 values of 16 bits. There is no scroll-back, so all the
    // colours are in use on the screen.
    const int cols = 400, rows = 200;
    Terminal terminal(cols, rows, 0);
    feed(terminal, colourCells(0, cols * rows - 1));
    const TerminalScreen &screen = terminal.screen();
    for (int row = 0; row < rows; row += 7) {
        for (const TerminalRun &run : screen.lineRuns(row)) {
            for (int c = run.column; c < run.column + run.cells; ++c)
                QVERIFY(run.attr.fg == colourOf(row * cols + c) || run.cells > 1);
        }
    }
    // All cells but the last one are drawn, so the last colour is number 79,998, at column 398 of
    // the bottom row: 199 * 400 + 398.
    QVERIFY(attrAt(terminal, rows - 1, cols - 2).fg == colourOf(cols * rows - 2));
    QVERIFY(attrAt(terminal, 0, 0).fg == colourOf(0));
}

// Runs the tests under a QCoreApplication: there is an event loop for the tests that need turns of
// it, but no GUI is started.
QTEST_GUILESS_MAIN(TestTerminal)

// A scroll region with the cursor saved at its bottom, the window shrunk, a command typed and
// its output, the window grown again: the command, its output and the prompt after it are on
// the screen, with the cursor after the prompt.
void TestTerminal::lineTypedWhileShrunkShows_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("whileSmall");
    QTest::addColumn<int>("smallRows");
    // ESC 7 and ESC 8 (save and restore the cursor) as octal escapes, before a digit.
    const QByteArray region = "\x1b[5;40r\x1b[40H\0337$ ";
    // An octal escape ends after three digits, so \0337 is ESC and a 7, where a hex escape would
    // take the 7 too. The region is rows 5 to 40, and the cursor is saved on its last row before
    // the prompt is written.
    QTest::newRow("cursor at the region's bottom") << region << QByteArray() << 6;
    QTest::newRow("cursor inside the region")
        << QByteArray("\x1b[5;40r\x1b[40H\0337\x1b[10H$ ") << QByteArray() << 6;
    // Restoring while small goes back to a position saved on row 40, which a screen of 6 rows does
    // not have.
    QTest::newRow("cursor restored while small") << region << QByteArray("\0338") << 6;
    QTest::newRow("region set for the small size") << region << QByteArray("\x1b[1;3r\x1b[3H") << 4;
    QTest::newRow("one row") << region << QByteArray() << 1;
    QTest::newRow("cleared screen") << "\x1b[H\x1b[2J" + region << QByteArray() << 6;
    QTest::newRow("alternate screen") << "\x1b[?1049h" + region << QByteArray() << 6;
}

void TestTerminal::lineTypedWhileShrunkShows()
{
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, whileSmall);
    QFETCH(int, smallRows);
    // Once back to the old height and once to 30 rows, which is less than the bottom of the region
    // set before the shrink.
    for (int grownRows : {50, 30}) {
        Terminal terminal(80, 50);
        QByteArray lines;
        for (int i = 0; i < 45; ++i)
            lines += "$ line " + QByteArray::number(i) + "\r\n";
        feed(terminal, lines + setup);
        // The width shrinks too, but the lines here are shorter than 30 cells, so none of them has
        // to wrap.
        terminal.resize(30, smallRows);
        feed(terminal, whileSmall);
        feed(terminal, "echo survived\r\nsurvived\r\n$ ");
        terminal.resize(80, grownRows);
        const QStringList rows = screenText(terminal);
        // The command may stand behind its prompt, or behind blanks or nothing where the cursor
        // was moved away from the prompt. Other text before it counts as not found, and indexOf()
        // then gives -1.
        const qsizetype at =
            rows.indexOf(QRegularExpression(QStringLiteral("^(\\$ | *)echo survived")));
        QVERIFY2(at >= 0, qPrintable(rows.join(u'|')));
        // value() gives an empty string for a row past the end, so a missing line fails the check
        // with the screen's text as the message.
        QVERIFY2(rows.value(at + 1).startsWith(u"survived"), qPrintable(rows.join(u'|')));
        QVERIFY2(rows.value(at + 2).startsWith(u"$"), qPrintable(rows.join(u'|')));
        // The new prompt is two cells wide, two rows below the command, so typing goes on right
        // behind it.
        QCOMPARE(terminal.cursor(), QPoint(2, int(at) + 2));
    }
}

// Text written into a row that text was written to just before, in a second write.
void TestTerminal::glyphsOverWhatARowHolds_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("wrapped");

    // The wide character has cells 2 and 3. Writing on cell 3 must blank cell 2 as well, since
    // half a character cannot stay; in the next row it is the other way round.
    QTest::newRow("over the right half of a wide character")
        << QByteArray("ab\xe4\xb8\xad") << QByteArray("\x1b[1;4Hx") << QStringLiteral("ab x")
        << false;
    QTest::newRow("over the left half of a wide character")
        << QByteArray("ab\xe4\xb8\xad") << QByteArray("\x1b[1;3Hx") << QStringLiteral("abx ")
        << false;
    // x, y and z take cells 0 to 2, and the z hits the left half of the wide character. Its right
    // half turns blank, and the c behind it is untouched.
    QTest::newRow("up to the left half of a wide character further on, in one write")
        << QByteArray()
        << QByteArray("ab\xe4\xb8\xad"
                      "c\x1b[1;1Hxyz")
        << QStringLiteral("xyz c") << false;
    // ?2K erases only cells that are not protected. Q replaces the protected P without protection,
    // so it must be erased as well: the new glyph decides, not what the cell held before.
    QTest::newRow("after a protected cell, unprotected")
        << QByteArray("\x1b[1\"qP\x1b[0\"q") << QByteArray("\x1b[1;1HQR\x1b[?2K")
        << QStringLiteral("    ") << false;
    // The line after the selective erase shows which cells were protected: only the P is left, and
    // the a, b and Q around it are gone.
    QTest::newRow("a protected cell among them")
        << QByteArray("ab") << QByteArray("\x1b[1\"qP\x1b[0\"qQ\x1b[?2K") << QStringLiteral("  P ")
        << false;
    QTest::newRow("protection switched on among them, in one write")
        << QByteArray() << QByteArray("ab\x1b[1\"qPQ\x1b[0\"q\x1b[?2K") << QStringLiteral("  PQ")
        << false;
    QTest::newRow("in another rendition")
        << QByteArray("ab") << QByteArray("\x1b[1mcd") << QStringLiteral("abcd") << false;
    // Eight letters fill the row and the i goes to the next one, which marks the full row as
    // wrapped.
    QTest::newRow("up to the last column, then on")
        << QByteArray("abc") << QByteArray("defghi") << QStringLiteral("abcdefgh") << true;
    QTest::newRow("after a scroll")
        << QByteArray("\x1b[3;1Hab") << QByteArray("\r\ncd") << QStringLiteral("cd  ") << false;
    QTest::newRow("after the alternate screen came")
        << QByteArray("ab") << QByteArray("\x1b[?1049h\x1b[1;3Hcd") << QStringLiteral("  cd")
        << false;
}

void TestTerminal::glyphsOverWhatARowHolds()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, line);
    QFETCH(bool, wrapped);
    Terminal terminal(8, 3);
    feed(terminal, first);
    feed(terminal, second);
    const TerminalScreen &screen = terminal.screen();
    // The expected line is on the cursor's row, except after a wrap, when the cursor has already
    // gone on to the row below.
    const int row = screen.historySize() + terminal.cursor().y() - (wrapped ? 1 : 0);
    QCOMPARE(screen.lineText(row).left(line.size()), line);
    QCOMPARE(screen.lineWrapped(row), wrapped);
    if (line.contains(u'd')) {
        // Only this row's second write is bold. In the others cell 3 must be without it.
        const bool bold = QTest::currentDataTag() == QByteArray("in another rendition");
        QCOMPARE(bool(attrAt(terminal, row - screen.historySize(), 3).flags & TerminalAttr::Bold),
                 bold);
    }
}

// A view takes the damage and clears it between writes; what is written after that into the
// same row damages it again.
void TestTerminal::glyphsDamageTheirRowAfterTheDamageWasTaken()
{
    Terminal terminal(20, 3);
    TerminalScreen &screen = terminal.screen();
    feed(terminal, "\x1b[2;1Hab");
    // Stands for the view having painted: from here on, only new output may mark a row.
    screen.clearDirty();
    feed(terminal, "c");
    QVERIFY(screen.rowDirty(1));
    QVERIFY(screen.anyDirty());
    // The damage is kept by row, so writing into the second row must not have the first one
    // painted again.
    QVERIFY(!screen.rowDirty(0));
    QCOMPARE(screen.lineText(1).trimmed(), QStringLiteral("abc"));
}

// A whole control sequence in one write takes a short way through the filter; what passes is
// what passes when it comes a byte at a time.
void TestTerminal::sequencesPassAsTheyDoByteByByte_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("colours") << QByteArray("a\x1b[1;31mb\x1b[38;2;1;128;255mc\x1b[0m");
    QTest::newRow("sub-parameters and empty ones") << QByteArray("\x1b[4:3m\x1b[;1;m\x1b[m");
    QTest::newRow("leading zeros") << QByteArray("\x1b[007;01mx\x1b[00H");
    // 65535 is the largest value that passes unchanged; the two after it go past it by one and by
    // a lot.
    QTest::newRow("values at and past the largest")
        << QByteArray("\x1b[65535Hx\x1b[65536Hy\x1b[1234567m");
    // The first sequence has exactly 16 parameters, the second one more.
    QTest::newRow("16 and 17 parameters") << QByteArray(
        "\x1b[" + QByteArray("1;").repeated(15) + "1m\x1b[" + QByteArray("1;").repeated(16) + "1m");
    QTest::newRow("cursor moves and erases") << QByteArray("\x1b[2;3H\x1b[2J\x1b[K\x1b[3A");
    QTest::newRow("margins, saved cursor, repeat")
        << QByteArray("\x1b[2;10r\x1b[sx\x1b[u\x1b[3b\x1b[r");
    QTest::newRow("a marker or intermediates") << QByteArray("\x1b[?25l\x1b[?1049h\x1b[!p\x1b[2 q");
    // One sequence is broken off by a new ESC, one is cancelled by 0x18, and the last never ends.
    // What passes for each must not depend on how the bytes are split.
    QTest::newRow("cut short") << QByteArray("\x1b[1;3\x1b[2mx\x1b[4\x18y\x1b[");
}

void TestTerminal::sequencesPassAsTheyDoByteByByte()
{
    QFETCH(QByteArray, input);
    auto passed = [&](qsizetype chunk) {
        QByteArray out;
        TerminalInputFilter filter;
        filter.sink = [&](const char *data, qsizetype size) { out.append(data, size); };
        // The same fixed answer for both passes, so that the repeat in the table cannot make them
        // differ.
        filter.canRepeat = [] { return true; };
        // The outer loop goes by chunks, the last one shortened to what is left. The inner one
        // offers the rest of a chunk again for as long as feed() has not taken all of it.
        for (qsizetype at = 0; at < input.size();) {
            const qsizetype n = std::min(chunk, input.size() - at);
            for (qsizetype taken = 0; taken < n;)
                taken += filter.feed(input.constData() + at + taken, n - taken);
            at += n;
        }
        return out;
    };
    const QByteArray whole = passed(input.size());
    QCOMPARE(whole, passed(1));
    // Two empty results would be equal too, so this makes sure that something passed.
    QVERIFY(!whole.isEmpty());
}

// Output written at once shows what it shows written a byte at a time, each byte interpreted
// before the next (so that no glyph takes the screen's short way): the text, renditions and
// protection of every cell, and the cursor.
void TestTerminal::outputShowsAsItDoesByteByByte_data()
{
    QTest::addColumn<QByteArray>("output");
    // Protection cannot be read from a cell directly, so the rows about it end with a selective
    // erase: here only c, d and g, drawn while it was on, are left.
    QTest::newRow("protection on and off in a line")
        << QByteArray("ab\x1b[1\"qcd\x1b[0\"qef\x1b[1\"qg\x1b[2\"qh\x1b[?2K");
    // The restored cursor also brings back protection. cd is written over the unprotected ab and
    // outlives the erase, and so does ef further on.
    QTest::newRow("protection restored with the cursor") << QByteArray("\x1b[1\"q\x1b"
                                                                       "7\x1b[0\"qab\x1b"
                                                                       "8cd\x1b[1;5Hef\x1b[?2K");
    QTest::newRow("soft and full resets in a line")
        << QByteArray("\x1b[1\"qab\x1b[!pcd\x1b[1\"qef\x1b"
                      "cgh\x1b[?2K");
    // The wide characters are at cells 3 to 4 and 5 to 6. xyz goes to cells 4 to 6: over the right
    // half of the first, which also loses its left half, and over both halves of the second.
    QTest::newRow("wide characters and text over their halves")
        << QByteArray("abc\xe4\xb8\xad\xe4\xb8\xad"
                      "de\x1b[1;5Hxyz\x1b[1;2Hq");
    QTest::newRow("repeats") << QByteArray("ab\x1b[3b\xcc\x81\x1b[2bc\x1b[b");
    // X and Y push the c and what follows to the right. With insert mode off again, Z replaces the
    // c.
    QTest::newRow("insert mode") << QByteArray("abcdefgh\x1b[1;3H\x1b[4hXY\x1b[4lZ");
    QTest::newRow("line drawing") << QByteArray("\x1b(0lqqk_x\x1b(Bab_");
    QTest::newRow("wrapping on and scrolling") << QByteArray(70, 'x') + "\r\nyz";
    // The row is full and a wrap is pending, but the move home cancels it: Y and v go to the first
    // two cells and not to the next row.
    QTest::newRow("a pending wrap, then a move") << QByteArray(20, 'w') + "\x1b[1;1HY" + "v";
    // The margins leave columns 5 to 12 of rows 2 to 4, 24 cells for 30 letters, so the text wraps
    // at the margins and has to scroll inside them.
    QTest::newRow("margins") << QByteArray("\x1b[?69h\x1b[5;12s\x1b[2;4r\x1b[2;5H") +
                                    QByteArray(30, 'm');
    QTest::newRow("double-width line") << QByteArray("\x1b#6abcdef\r\nghi");
    QTest::newRow("screen fill, then text") << QByteArray("\x1b#8\x1b[2;2Hab\x1b#8cd");
    QTest::newRow("marks") << QByteArray("e\xcc\x81\xcc\x82"
                                         "abc\xcc\x81");
    QTest::newRow("renditions") << QByteArray("a\x1b[31mb\x1b[42;1mc\x1b[0md\x1b[7me");
    QTest::newRow("tabs and backspaces") << QByteArray("a\tb\x08\x08c\td");
    QTest::newRow("the alternate screen") << QByteArray("ab\x1b[?1049hcd\x1b[?1049lef");
}

void TestTerminal::outputShowsAsItDoesByteByByte()
{
    QFETCH(QByteArray, output);
    Terminal whole(20, 5);
    feed(whole, output);
    Terminal bytes(20, 5);
    // A flush after every byte is what keeps glyphs from being taken together; the bytes written
    // without it would wait and be interpreted at once.
    for (const char c : output)
        feed(bytes, QByteArray(1, c));
    QCOMPARE(whole.cursor(), bytes.cursor());
    const TerminalScreen &a = whole.screen(), &b = bytes.screen();
    // Counts the scroll-back as well, so both terminals must also have scrolled by the same number
    // of lines before they are compared line by line.
    QCOMPARE(a.lineCount(), b.lineCount());
    for (int line = 0; line < a.lineCount(); ++line) {
        const std::vector<TerminalRun> x = a.lineRuns(line), y = b.lineRuns(line);
        QCOMPARE(a.lineText(line), b.lineText(line));
        // Checked before the loop, so its index fits both lists. It also requires both ways of
        // writing to split a line into the same runs, not just to show the same text.
        QCOMPARE(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            QCOMPARE(x[i].column, y[i].column);
            QCOMPARE(x[i].cells, y[i].cells);
            QCOMPARE(x[i].wide, y[i].wide);
            QVERIFY(x[i].attr == y[i].attr);
        }
    }
}

#include "test_terminal.moc"
