// TerminalController: the text selection of a terminal, across its screen and scroll-back.
//
// Positions are absolute lines (counting every line the terminal ever scrolled away, so new
// output does not move a selection) and columns. A selection runs from its start, inclusive,
// to its end, exclusive, in reading order, by characters, words or whole lines.
#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kv {

class Terminal;

struct TerminalPoint {
    qint64 line = 0;
    int column = 0;

    auto operator<=>(const TerminalPoint &) const = default;
};

class TerminalController : public QObject {
    Q_OBJECT

public:
    enum class Unit { Character, Word, Line };
    struct Range {
        TerminalPoint start;
        TerminalPoint end;
    };

    explicit TerminalController(Terminal &terminal, QObject *parent = nullptr);

    // The absolute line of a line index of the terminal's screen model, and back (-1 when
    // the line is no longer kept).
    qint64 absoluteLine(int line) const;
    int lineIndex(qint64 absoluteLine) const;

    // A press starts a selection at a cell by a unit; dragging extends it to another cell.
    void begin(TerminalPoint at, Unit unit);
    void extend(TerminalPoint to);
    void select(TerminalPoint from, TerminalPoint to);
    void clearSelection();

    bool hasSelection() const;
    // The selection, its start no later than its end, clipped to the lines still kept.
    std::optional<Range> selection() const;
    bool isSelected(qint64 line, int column) const;
    // The selected text: wrapped lines join without a break, other lines end with "\n" and
    // lose their trailing blanks.
    QString selectedText() const;
    QString textIn(const Range &range) const;

signals:
    void selectionChanged();

private:
    bool isWordCell(qint64 line, int column) const;
    TerminalPoint wordStart(TerminalPoint at) const;
    TerminalPoint wordEnd(TerminalPoint at) const;

    Terminal &m_terminal;
    Unit m_unit = Unit::Character;
    TerminalPoint m_anchor;
    TerminalPoint m_extent;
    bool m_active = false;
};

} // namespace kv
