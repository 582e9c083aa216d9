// Terminal: a VT100-family terminal emulator over libvterm's parser and state layer, with a
// screen model of our own (TerminalScreen). It has no widget, so it works offscreen.
//
// Output of the peer goes in as bytes, through a filter (TerminalInputFilter) that keeps its
// state between writes, so a character split between two writes comes out whole, malformed
// bytes show as U+FFFD, and what libvterm's parser mishandles never reaches it. Writes are queued
// and interpreted in slices, each event-loop turn spending at most a time budget, so that a flood
// of output never freezes the window.
//
// Everything the terminal sends to the peer (typed keys, pasted text, mouse reports, answers
// to the peer's status and attribute queries) leaves through one output callback. Answers
// made while libvterm interprets output are queued and delivered after it returns, so the
// callback may write into the terminal again.
#pragma once

#include "models/terminal/terminal_input_filter.h"
#include "models/terminal/terminal_screen.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

struct VTerm;
struct VTermState;

namespace kv {

class Terminal : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultHistory = 10000;
    enum class CursorShape { Block, Underline, Bar };

    explicit Terminal(int cols = 80, int rows = 24, int maxHistory = kDefaultHistory,
                      QObject *parent = nullptr);
    ~Terminal() override;

    // Every text the terminal emits for the peer.
    std::function<void(const QString &text)> onOutput;
    // A new size: columns, rows, and their size in pixels.
    std::function<void(int cols, int rows, int pixelWidth, int pixelHeight)> onResize;

    // Output of the peer, with its control sequences. Interpreted on the next event-loop turns.
    void write(const QByteArray &bytes);
    void write(const QString &text) { write(text.toUtf8()); }
    // Interprets everything written so far, now.
    void flush();
    qsizetype pendingBytes() const { return m_pendingSize; }
    void setTimeBudget(std::chrono::milliseconds budget) { m_budget = budget; }
    // Interprets no more output until the event loop has run its timers once more: a view that
    // has just asked for a repaint lets the paint have an event-loop turn of its own, so that a
    // slice of output and a paint never add up to one long stall.
    void yieldTurn();

    // Sends a text as pasted: newlines become carriage returns, and when the application
    // asked for bracketed paste the text is marked as such.
    void paste(const QString &text);
    // A key with its modifiers and the text it types; true when the key was sent.
    bool keyInput(int key, Qt::KeyboardModifiers modifiers, const QString &text);
    // Text committed by an input method.
    void textInput(const QString &text);
    // Whether the application asked for mouse reports.
    bool mouseReporting() const { return m_mouseMode != 0; }
    // A pointer at a cell; button 1 left, 2 middle, 3 right, 4 and 5 the wheel.
    void mouseMove(int row, int col, Qt::KeyboardModifiers modifiers);
    void mouseButton(int button, bool pressed, Qt::KeyboardModifiers modifiers);
    void focusChanged(bool focused);

    // Resizes the screen and reports the new size through onResize (when it is not the size
    // reported last). A switch of the peer's to 80 or 132 columns resizes the screen at once and
    // is reported after the output of its turn.
    void resize(int cols, int rows, int pixelWidth = 0, int pixelHeight = 0);
    int cols() const { return m_screen.cols(); }
    // The width the peer switched to (80 or 132 columns, once it allowed the switch), which
    // the view keeps until the user resizes it; 0 when the view's width rules.
    int switchedColumns() const { return m_switchedColumns; }
    void releaseSwitchedColumns() { m_switchedColumns = 0; }
    int rows() const { return m_screen.rows(); }

    const TerminalScreen &screen() const { return m_screen; }
    TerminalScreen &screen() { return m_screen; }
    // The cursor's column (x) and row (y) on the screen.
    QPoint cursor() const { return m_cursor; }
    bool cursorVisible() const { return m_cursorVisible; }
    CursorShape cursorShape() const { return m_cursorShape; }
    bool reverseVideo() const { return m_reverse; }
    QString title() const { return m_title; }

signals:
    // The screen, the scroll-back or the cursor changed; at most once per event-loop turn.
    void changed();
    // switchedColumns() changed (or the peer switched again), after the output of the turn.
    void columnsSwitched();

private:
    struct Callbacks;
    friend struct Callbacks;

    void process(bool all);
    void deliverOutput();
    void sendRaw(const QByteArray &bytes);
    void updatePen(int attr, const void *value);
    void resetMargins();
    // Gives libvterm and the screen a new size; false when the cells stay as they are.
    bool setSize(int cols, int rows, int pixelWidth, int pixelHeight);
    void reportSize();

    TerminalScreen m_screen;
    VTerm *m_vt = nullptr;
    VTermState *m_state = nullptr;
    TerminalInputFilter m_filter;
    // The width of the last glyph libvterm made of text, which REP repeats (libvterm would
    // repeat nothing of a fill's, and loop for ever on a width of 0). Glyphs on the screen's short
    // way leave it as the glyph before them set it: they are of width 1 after one of width 1 or
    // more, and only whether it is 0 matters.
    int m_lastGlyphWidth = 0;
    std::deque<QByteArray> m_pending; // output not interpreted yet, in the chunks written
    qsizetype m_pendingPos = 0;       // in the first chunk
    qsizetype m_pendingSize = 0;      // of all chunks, less what of the first was taken
    QByteArray m_out;
    QTimer m_processTimer;
    QTimer m_resumeTimer; // ends a yieldTurn()
    // A turn's slices leave room within a frame for the deliveries of more output, which come
    // in the same turn, and a paint.
    std::chrono::milliseconds m_budget{5};
    bool m_processing = false;
    bool m_changed = false;

    TerminalAttr m_pen;
    QPoint m_cursor;
    bool m_cursorVisible = true;
    CursorShape m_cursorShape = CursorShape::Block;
    bool m_reverse = false;
    int m_mouseMode = 0;
    QString m_title;
    QSize m_pixelSize;
    int m_switchedColumns = 0;
    bool m_columnsSwitched = false; // columnsSwitched() is due
    QList<int> m_reportedSize;      // columns, rows, pixel width and height told by onResize
};

} // namespace kv
