/*
 * Keeps an anchor cell, an extent cell and a unit, and works out the selected range from them anew
 * on each query, against the lines the terminal holds at that moment. The calls that change this
 * state emit selectionChanged, while hasSelection, isSelected and selectedText all go through
 * selection(), which orders the two ends, grows them to the unit and clips them. A selection can
 * therefore shrink or vanish as lines are dropped, without a signal from here.
 */
#include "models/terminal/terminal_controller.h"

#include "models/terminal/terminal.h"

#include <algorithm>

namespace kv {

TerminalController::TerminalController(Terminal &terminal, QObject *parent)
    : QObject(parent), m_terminal(terminal)
{}

qint64 TerminalController::absoluteLine(int line) const
{
    return m_terminal.screen().droppedLines() + line;
}

int TerminalController::lineIndex(qint64 absolute) const
{
    const qint64 index = absolute - m_terminal.screen().droppedLines();
    // Lines past the last one give -1 too, and the check comes before the narrowing to int.
    if (index < 0 || index >= m_terminal.screen().lineCount())
        return -1;
    return int(index);
}

void TerminalController::begin(TerminalPoint at, Unit unit)
{
    m_unit = unit;
    m_anchor = at;
    // With both ends on one cell, a press alone already selects that cell, word or line.
    m_extent = at;
    m_active = true;
    emit selectionChanged();
}

void TerminalController::extend(TerminalPoint to)
{
    if (!m_active)
        return;
    m_extent = to;
    emit selectionChanged();
}

void TerminalController::select(TerminalPoint from, TerminalPoint to)
{
    m_unit = Unit::Character;
    m_anchor = from;
    // The end is exclusive; the stored extent is the last cell.
    m_extent = TerminalPoint{to.line, to.column - 1};
    m_active = to > from;
    emit selectionChanged();
}

void TerminalController::clearSelection()
{
    if (!m_active)
        return;
    m_active = false;
    emit selectionChanged();
}

bool TerminalController::hasSelection() const
{
    return selection().has_value();
}

bool TerminalController::isWordCell(qint64 line, int column) const
{
    const int index = lineIndex(line);
    if (index < 0)
        return false;
    QString text = m_terminal.screen().cellText(index, column);
    if (text.isEmpty() && column > 0) // the right half of a wide character
        text = m_terminal.screen().cellText(index, column - 1);
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    // Only the first UTF-16 unit is tested, so a character stored as a surrogate pair counts as
    // part of a word.
    return c.isLetterOrNumber() || c.isHighSurrogate() || QStringLiteral("_-./~").contains(c);
}

TerminalPoint TerminalController::wordStart(TerminalPoint at) const
{
    if (!isWordCell(at.line, at.column))
        return at;
    while (at.column > 0 && isWordCell(at.line, at.column - 1))
        --at.column;
    return at;
}

TerminalPoint TerminalController::wordEnd(TerminalPoint at) const
{
    const int cols = m_terminal.cols();
    if (!isWordCell(at.line, at.column))
        return TerminalPoint{at.line, at.column + 1};
    // The search stays on its line, even where a word wraps onto the next.
    while (at.column + 1 < cols && isWordCell(at.line, at.column + 1))
        ++at.column;
    return TerminalPoint{at.line, at.column + 1};
}

std::optional<TerminalController::Range> TerminalController::selection() const
{
    if (!m_active)
        return std::nullopt;
    // A drag may run backwards: from column 8 to column 3 of a line gives 3 to 9, end exclusive,
    // so the pressed cell stays included.
    TerminalPoint first = std::min(m_anchor, m_extent);
    TerminalPoint last = std::max(m_anchor, m_extent);
    const int cols = m_terminal.cols();
    Range range;
    switch (m_unit) {
    case Unit::Character:
        range = {first, TerminalPoint{last.line, last.column + 1}};
        break;
    case Unit::Word:
        range = {wordStart(first), wordEnd(last)};
        break;
    case Unit::Line:
        range = {TerminalPoint{first.line, 0}, TerminalPoint{last.line, cols}};
        break;
    }
    const qint64 firstKept = absoluteLine(0);
    const qint64 lastKept = absoluteLine(m_terminal.screen().lineCount() - 1);
    if (range.end.line < firstKept || range.start.line > lastKept)
        return std::nullopt;
    if (range.start.line < firstKept)
        range.start = TerminalPoint{firstKept, 0};
    if (range.end.line > lastKept)
        range.end = TerminalPoint{lastKept, cols};
    // The stored columns may lie outside the present width; a range this leaves empty counts as no
    // selection.
    range.start.column = std::clamp(range.start.column, 0, cols);
    range.end.column = std::clamp(range.end.column, 0, cols);
    if (!(range.start < range.end))
        return std::nullopt;
    return range;
}

bool TerminalController::isSelected(qint64 line, int column) const
{
    const auto range = selection();
    if (!range)
        return false;
    const TerminalPoint p{line, column};
    return !(p < range->start) && p < range->end;
}

QString TerminalController::textIn(const Range &range) const
{
    const TerminalScreen &screen = m_terminal.screen();
    QString text;
    for (qint64 line = range.start.line; line <= range.end.line; ++line) {
        const int index = lineIndex(line);
        if (index < 0)
            continue;
        const int from = line == range.start.line ? range.start.column : 0;
        const int to = line == range.end.line ? range.end.column : screen.cols();
        QString part = screen.lineText(index, from, to);
        const bool last = line == range.end.line;
        // A wrapped line taken to its edge keeps its trailing blanks, which may separate words of
        // the joined text.
        if (screen.lineWrapped(index) && to == screen.cols()) {
            text += part;
            continue;
        }
        while (!part.isEmpty() && part.back() == QLatin1Char(' '))
            part.chop(1);
        text += part;
        if (!last)
            text += QLatin1Char('\n');
    }
    return text;
}

QString TerminalController::selectedText() const
{
    const auto range = selection();
    return range ? textIn(*range) : QString();
}

} // namespace kv
