/*
 * Paints a terminal's screen on a grid of character cells and turns key, input-method, mouse and
 * wheel events into terminal input or a local selection. The font fixes the cell size, and the
 * cell and view sizes fix the terminal's columns and rows. A change in the terminal first adjusts
 * the scroll range, then starts a frame timer, whose repaintDamage marks the touched rows for
 * paintEvent. Lines are counted from the oldest line of the history, so the scroll bar's value is
 * the line at the top of the view. While m_follow is set, the view stays at the bottom as output
 * arrives.
 */
#include "desktop/widgets/terminal/terminal_view.h"

#include "desktop/widgets/terminal/terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

constexpr int kFrameInterval = 16; // ms: at most 60 repaints a second

// Index into m_fonts: bit 0 is bold and bit 1 italic, so bold italic is 3. setTerminalFont fills
// the array by the same bits.
int variantOf(const TerminalAttr &attr)
{
    return ((attr.flags & TerminalAttr::Bold) ? 1 : 0) +
           ((attr.flags & TerminalAttr::Italic) ? 2 : 0);
}

// True only when each cell holds exactly one printable ASCII character, so that the index of a
// character is also its cell. A combining mark makes the text longer than the cell count and fails
// the test.
bool isPlainAscii(const TerminalRun &run)
{
    if (run.wide || run.text.size() != run.cells)
        return false;
    for (QChar c : run.text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// The scroll bar in the terminal's own colours, whatever the theme: a groove of the screen's
// current background (the foreground in reverse video) and a faint handle of the other.
class TerminalScrollBar : public QScrollBar {
public:
    TerminalScrollBar(const Terminal &terminal, const TerminalPalette &palette)
        : QScrollBar(Qt::Vertical), m_terminal(terminal), m_palette(palette)
    {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool reverse = m_terminal.reverseVideo();
        QColor groove = reverse ? m_palette.foreground : m_palette.background;
        QColor handle = reverse ? m_palette.background : m_palette.foreground;
        // In a translucent window the groove replaces the pixels, alpha included, instead of being
        // blended over what was there before.
        if (window()->testAttribute(Qt::WA_TranslucentBackground)) {
            groove.setAlphaF(m_palette.backgroundOpacity);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        }
        painter.fillRect(rect(), groove);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // With nothing to scroll only the groove is drawn, and the bar keeps its width.
        if (maximum() <= minimum())
            return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRectF slider =
            style()
                ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
                .toRectF()
                .adjusted(3, 2, -3, -2);
        // The margins taken off above can leave nothing of a very small slider.
        if (slider.width() <= 0 || slider.height() <= 0)
            return;
        handle.setAlphaF(isSliderDown() ? 0.6 : 0.35);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(handle);
        painter.drawRoundedRect(slider, slider.width() / 2, slider.width() / 2);
    }

private:
    const Terminal &m_terminal;
    const TerminalPalette &m_palette;
};

} // namespace

TerminalView::TerminalView(Terminal &terminal, TerminalController &controller, QWidget *parent)
    : QAbstractScrollArea(parent), m_terminal(terminal), m_controller(controller),
      m_palette(TerminalPalette::standard())
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that comes and goes would change the column count under the application.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBar(new TerminalScrollBar(m_terminal, m_palette));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Qt does not clear the viewport before painting, so paintEvent has to fill the whole exposed
    // area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    // Moves without a pressed button must arrive too, since the terminal may report them to the
    // application.
    viewport()->setMouseTracking(true);
    setTerminalFont(terminalFont());

    m_paintTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would let the repaints exceed 60 a second.
    m_paintTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paintTimer, &QTimer::timeout, this, &TerminalView::repaintDamage);
    connect(&m_terminal, &Terminal::changed, this, &TerminalView::onTerminalChanged);
    // A selection does not mark rows of the screen as dirty, so repaintDamage would miss it
    // without the full repaint.
    connect(&m_controller, &TerminalController::selectionChanged, this, [this] {
        m_fullRepaint = true;
        schedulePaint();
    });
    // Has to be set before the first updateScrollRange, which would otherwise take all lines
    // dropped so far for a shift.
    m_lastDropped = m_terminal.screen().droppedLines();
    updateScrollRange();
}

void TerminalView::setTerminalFont(const QFont &font)
{
    for (int i = 0; i < 4; ++i) {
        FontVariant &v = m_fonts[size_t(i)];
        v.font = font;
        v.font.setBold(i & 1);
        v.font.setItalic(i & 2);
        v.raw = QRawFont::fromFont(v.font);
        // Stays true only if the font has a glyph for each character from 0x21 to 0x7E. Glyph 0
        // means missing; it is accepted for the space, which draws nothing.
        v.asciiComplete = v.raw.isValid();
        if (v.asciiComplete) {
            QString ascii;
            for (char16_t c = 0x20; c <= 0x7E; ++c)
                ascii.append(QChar(c));
            const QList<quint32> glyphs = v.raw.glyphIndexesForString(ascii);
            for (int c = 0; c < 95; ++c) {
                // The index is the offset from 0x20: "A", 0x41, is at 33. drawRunText subtracts
                // the same offset.
                v.ascii[size_t(c)] = c < glyphs.size() ? glyphs[c] : 0;
                if (v.ascii[size_t(c)] == 0 && c != 0)
                    v.asciiComplete = false;
            }
        }
    }
    const QFontMetricsF metrics(m_fonts[0].font);
    // The regular font's "M" sets the width for all four variants, so bold and italic text keeps
    // to the same grid. The width is not rounded.
    m_cellWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    // pixelSize() is -1 for a font sized in points; the font's own height then stands in for it.
    const qreal pixelSize = font.pixelSize() > 0 ? font.pixelSize() : metrics.height();
    m_cellHeight = std::max(1, int(std::lround(pixelSize * kTerminalLineHeight)));
    m_cellHeight = std::max(m_cellHeight, int(std::ceil(metrics.ascent() + metrics.descent())));
    // Shares the spare height equally above and below the text. With a cell of 20, an ascent of 12
    // and a descent of 4, 2 pixels stay free above and the baseline is at 14.
    m_baseline = (m_cellHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    // The cached positions are multiples of the old cell width.
    m_glyphPositions.clear();
    fitTerminalToView();
    m_fullRepaint = true;
    viewport()->update();
}

// Room for 80 columns and 24 rows, with the padding and the scroll bar that is always shown.
QSize TerminalView::sizeHint() const
{
    return QSize(int(std::ceil(80 * m_cellWidth)) + kPadding.left() + kPadding.right() +
                     verticalScrollBar()->sizeHint().width(),
                 24 * m_cellHeight + kPadding.top() + kPadding.bottom());
}

// ---- geometry

QRectF TerminalView::cellRect(int viewRow, int column) const
{
    return QRectF(kPadding.left() + column * m_cellWidth, kPadding.top() + viewRow * m_cellHeight,
                  m_cellWidth, m_cellHeight);
}

// The row within the view, not within the history. Positions in the padding or outside the view,
// as in a drag, give the nearest row.
int TerminalView::screenRowAt(QPointF position) const
{
    const int row = int(std::floor((position.y() - kPadding.top()) / m_cellHeight));
    return std::clamp(row, 0, m_terminal.rows() - 1);
}

int TerminalView::columnAt(QPointF position) const
{
    const int col = int(std::floor((position.x() - kPadding.left()) / m_cellWidth));
    return std::clamp(col, 0, m_terminal.cols() - 1);
}

// The selection is kept in the controller's absolute lines, so the view row is first turned into a
// line index with topLine and then converted.
TerminalPoint TerminalView::pointAt(QPointF position) const
{
    return TerminalPoint{m_controller.absoluteLine(topLine() + screenRowAt(position)),
                         columnAt(position)};
}

int TerminalView::topLine() const
{
    return verticalScrollBar()->value();
}

bool TerminalView::atBottom() const
{
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TerminalView::scrollToBottom()
{
    // Set here because setValue triggers no scroll, and so no update of m_follow, when the bar is
    // already at its maximum.
    m_follow = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalView::fitTerminalToView()
{
    const QSize size = viewport()->size();
    // Only whole cells count: 700 free pixels at a cell width of 8.4 give 83 columns.
    const int cols = int((size.width() - kPadding.left() - kPadding.right()) / m_cellWidth);
    const int rows = (size.height() - kPadding.top() - kPadding.bottom()) / m_cellHeight;
    // Until the widget has been created its size is not the real one, so the terminal is not
    // resized during construction; showEvent fits it later. A view too small for one cell keeps
    // the last size.
    if (cols < 1 || rows < 1 || !testAttribute(Qt::WA_WState_Created))
        return;
    m_terminal.resize(cols, rows, int(cols * m_cellWidth), rows * m_cellHeight);
}

void TerminalView::updateScrollRange()
{
    const TerminalScreen &screen = m_terminal.screen();
    const qint64 dropped = screen.droppedLines();
    const int shift = int(dropped - m_lastDropped);
    m_lastDropped = dropped;
    QScrollBar *bar = verticalScrollBar();
    const bool follow = m_follow;
    // Read before setRange, which may clamp the value.
    const int value = bar->value();
    // Moves of the scroll bar made here repaint with the damage, on the frame timer.
    m_adjustingRange = true;
    bar->setRange(0, screen.historySize());
    bar->setPageStep(m_terminal.rows());
    bar->setSingleStep(1);
    bar->setValue(follow ? bar->maximum() : std::max(0, value - shift));
    m_adjustingRange = false;
    // A view that ends up at the maximum follows again, as it does when the history is emptied.
    m_follow = follow || bar->value() >= bar->maximum();
    if (shift != 0 && !follow)
        m_fullRepaint = true;
}

// ---- repainting

void TerminalView::onTerminalChanged()
{
    // The bar paints itself in the screen's colours and is not part of the viewport, so it needs
    // an update of its own.
    if (m_terminal.reverseVideo() != m_reverse) {
        m_reverse = m_terminal.reverseVideo();
        verticalScrollBar()->update();
    }
    updateScrollRange();
    schedulePaint();
}

void TerminalView::schedulePaint()
{
    // Changes that arrive while the timer runs are gathered into the one repaint already due.
    if (m_paintTimer.isActive())
        return;
    // Counts from the last actual painting, whatever caused it. 5 ms after one the timer waits 11
    // ms; after 16 ms or more, or before the first, it fires at once.
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : kFrameInterval;
    m_paintTimer.start(int(std::max<qint64>(0, kFrameInterval - since)));
}

void TerminalView::repaintDamage()
{
    TerminalScreen &screen = m_terminal.screen();
    const int firstScreenLine = screen.historySize();
    const int top = topLine();
    const int viewRows = m_terminal.rows();
    // Dirty flags belong to rows of the screen. They match rows of the view only when the view
    // starts at the first screen line; scrolled back, everything is repainted.
    if (m_fullRepaint || top != firstScreenLine) {
        viewport()->update();
    } else {
        QRegion region;
        const QPoint cursor = m_terminal.cursor();
        for (int row = 0; row < viewRows; ++row) {
            // Besides the dirty rows, the cursor's present row and the one it was last painted in
            // are needed, or a cursor that only moved would leave its old image behind.
            if (screen.rowDirty(row) || row == cursor.y() || row == m_paintedCursorRow)
                region += cellRect(row, 0).united(cellRect(row, m_terminal.cols())).toAlignedRect();
        }
        if (!region.isEmpty())
            viewport()->update(region);
    }
    // The flags can go before the painting itself, since the viewport already holds the region to
    // update.
    screen.clearDirty();
    m_fullRepaint = false;
}

void TerminalView::paintEvent(QPaintEvent *event)
{
    m_sinceLastPaint.restart();
    QPainter painter(viewport());
    QColor background = m_terminal.reverseVideo() ? m_palette.foreground : m_palette.background;
    // The background lets the desktop through only where the window itself is translucent.
    if (window()->testAttribute(Qt::WA_TranslucentBackground)) {
        background.setAlphaF(m_palette.backgroundOpacity);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    painter.fillRect(event->rect(), background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const int top = topLine();
    const TerminalScreen &screen = m_terminal.screen();
    // Limits the work to the rows that touch the exposed area; an area that starts in the top
    // padding gives row 0.
    const int firstRow =
        std::max(0, int(std::floor((event->rect().top() - kPadding.top()) / double(m_cellHeight))));
    const int lastRow = std::min(m_terminal.rows() - 1,
                                 int((event->rect().bottom() - kPadding.top()) / m_cellHeight));
    const int cursorLine = screen.historySize() + m_terminal.cursor().y();
    painter.setClipRect(event->rect());
    for (int row = firstRow; row <= lastRow; ++row) {
        const int line = top + row;
        if (line >= screen.lineCount())
            break;
        paintLine(painter, line, row, line == cursorLine && m_terminal.cursorVisible());
    }
    // Relative to the view, for the next repaintDamage. With 100 lines of history, the cursor in
    // row 3 and the top at 50, this is 53.
    m_paintedCursorRow = cursorLine - top;
}

// Paints one line in layers: cell backgrounds, selection, block cursor, text with its lines, and
// last the cursor shapes that lie over the text.
void TerminalView::paintLine(QPainter &painter, int line, int viewRow, bool showCursor)
{
    const std::vector<TerminalRun> runs = m_terminal.screen().lineRuns(line);
    const bool screenReverse = m_terminal.reverseVideo();
    const QRectF rowRect(kPadding.left(), kPadding.top() + viewRow * m_cellHeight,
                         m_terminal.cols() * m_cellWidth, m_cellHeight);
    auto colours = [&](const TerminalAttr &attr) {
        QColor fg = m_palette.resolve(attr.fg, true);
        QColor bg = m_palette.resolve(attr.bg, false);
        // A reversed run on a reversed screen comes out in normal colours, since the two cancel
        // out.
        if (bool(attr.flags & TerminalAttr::Reverse) != screenReverse)
            std::swap(fg, bg);
        return std::pair{fg, bg};
    };
    auto span = [&](int column, int cells) {
        return QRectF(rowRect.left() + column * m_cellWidth, rowRect.top(), cells * m_cellWidth,
                      m_cellHeight);
    };

    // Backgrounds, the selection and the block cursor go under the text.
    const QColor plainBackground = screenReverse ? m_palette.foreground : m_palette.background;
    for (const TerminalRun &run : runs) {
        const QColor bg = colours(run.attr).second;
        // paintEvent has already filled the plain background, with its opacity where the window is
        // translucent; filling it again here would cover that.
        if (bg != plainBackground)
            painter.fillRect(span(run.column, run.cells), bg);
    }
    if (const auto range = m_controller.selection()) {
        const qint64 absolute = m_controller.absoluteLine(line);
        if (absolute >= range->start.line && absolute <= range->end.line) {
            const int from = absolute == range->start.line ? range->start.column : 0;
            const int to = absolute == range->end.line ? range->end.column : m_terminal.cols();
            if (to > from)
                painter.fillRect(span(from, to - from), m_palette.selection);
        }
    }
    const int cursorCol = m_terminal.cursor().x();
    const bool blockCursor =
        showCursor && hasFocus() && m_terminal.cursorShape() == Terminal::CursorShape::Block;
    if (blockCursor)
        painter.fillRect(span(cursorCol, 1), m_palette.cursor);

    const qreal baseline = rowRect.top() + m_baseline;
    for (const TerminalRun &run : runs) {
        const QColor fg = colours(run.attr).first;
        const QRectF area = span(run.column, run.cells);
        // Blank text needs no glyphs, but its underline or strike below is still drawn.
        if (!run.text.trimmed().isEmpty())
            drawRunText(painter, run, area.left(), baseline, fg);
        if (run.attr.flags & (TerminalAttr::Underline | TerminalAttr::Strike)) {
            painter.setPen(QPen(fg, 1));
            if (run.attr.flags & TerminalAttr::Underline) {
                const qreal y = area.bottom() - 1.5;
                painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
                if (run.attr.flags & TerminalAttr::DoubleUnderline)
                    painter.drawLine(QPointF(area.left(), y - 2), QPointF(area.right(), y - 2));
            }
            if (run.attr.flags & TerminalAttr::Strike) {
                const qreal y = area.top() + m_cellHeight / 2.0;
                painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        }
    }

    if (showCursor && !blockCursor) {
        const QRectF cell = span(cursorCol, 1);
        // Without the focus every cursor shape is drawn as an outline. The half-pixel inset puts
        // the one-pixel pen inside the cell.
        if (!hasFocus()) {
            painter.setPen(QPen(m_palette.cursor, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(cell.adjusted(0.5, 0.5, -0.5, -0.5));
        } else if (m_terminal.cursorShape() == Terminal::CursorShape::Underline) {
            painter.fillRect(QRectF(cell.left(), cell.bottom() - 2, cell.width(), 2),
                             m_palette.cursor);
        } else {
            painter.fillRect(QRectF(cell.left(), cell.top(), 2, cell.height()), m_palette.cursor);
        }
    }
}

void TerminalView::drawRunText(QPainter &painter, const TerminalRun &run, qreal x, qreal baseline,
                               const QColor &color)
{
    FontVariant &font = m_fonts[size_t(variantOf(run.attr))];
    painter.setPen(color);
    // Plain ASCII goes as glyphs placed on the grid, without shaping: the common case, fast.
    if (font.asciiComplete && isPlainAscii(run)) {
        // The positions are shared by all runs and grow to the terminal's width at least, so they
        // are rarely built again. They start at 0; x is added when drawing.
        if (m_glyphPositions.size() < run.cells) {
            m_glyphPositions.clear();
            for (int i = 0; i < std::max(run.cells, m_terminal.cols()); ++i)
                m_glyphPositions.append(QPointF(i * m_cellWidth, 0));
        }
        QList<quint32> glyphs;
        glyphs.reserve(run.cells);
        for (QChar c : run.text)
            glyphs.append(font.ascii[size_t(c.unicode() - 0x20)]);
        QGlyphRun glyphRun;
        glyphRun.setRawFont(font.raw);
        glyphRun.setGlyphIndexes(glyphs);
        glyphRun.setPositions(m_glyphPositions.mid(0, run.cells));
        painter.drawGlyphRun(QPointF(x, baseline), glyphRun);
        return;
    }
    // Anything else cell by cell, so that fallback fonts keep to the grid.
    painter.setFont(font.font);
    // In a wide run each character takes two cells, so the drawing position advances by two.
    const int width = run.wide ? 2 : 1;
    qsizetype pos = 0;
    for (int cell = 0; cell < run.cells && pos < run.text.size(); cell += width) {
        // Collects the UTF-16 units of one cell: a surrogate pair counts as one character, and
        // combining marks or a zero-width joiner stay with the character before them. "e" followed
        // by U+0301 is drawn as one text of length 2 in one cell.
        qsizetype len = 1;
        if (run.text[pos].isHighSurrogate() && pos + 1 < run.text.size())
            len = 2;
        while (pos + len < run.text.size()) {
            const QChar next = run.text[pos + len];
            const auto category = next.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
                category != QChar::Mark_Enclosing && next.unicode() != 0x200D &&
                !next.isLowSurrogate())
                break;
            ++len;
        }
        const QString text = run.text.mid(pos, len);
        pos += len;
        if (text != QLatin1String(" "))
            painter.drawText(QPointF(x + cell * m_cellWidth, baseline), text);
    }
}

// ---- events

bool TerminalView::event(QEvent *event)
{
    // Keys the terminal sends must not trigger the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes Qt deliver the key as a normal key press. Combinations with
        // Meta are left to the window's shortcuts.
        if (!(key->modifiers() & Qt::MetaModifier)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab and Shift+Tab belong to the shell
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The terminal must have its new row count first, as updateScrollRange takes the page step and
    // the history size from it.
    fitTerminalToView();
    updateScrollRange();
    m_fullRepaint = true;
}

void TerminalView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // On the first show the widget has been created, so the fit that was refused in the
    // constructor now takes effect.
    fitTerminalToView();
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    // Shift alone with Page Up or Page Down pages through the history and is not sent to the
    // terminal.
    if (event->modifiers() == Qt::ShiftModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp
                                               ? QAbstractSlider::SliderPageStepSub
                                               : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    // A key the terminal takes also brings the view back to the bottom, where its effect appears;
    // one it refuses goes to the base class.
    if (m_terminal.keyInput(event->key(), event->modifiers(), event->text())) {
        scrollToBottom();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Only committed text is sent to the terminal; an event that carries just a composition in
    // progress sends nothing.
    if (!event->commitString().isEmpty()) {
        m_terminal.textInput(event->commitString());
        scrollToBottom();
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const QPoint cursor = m_terminal.cursor();
        const int row = m_terminal.screen().historySize() + cursor.y() - topLine();
        return cellRect(row, cursor.x()).translated(viewport()->pos()).toRect();
    }
    case Qt::ImFont:
        return m_fonts[0].font;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// Holding Shift keeps the mouse for local selection while the application has asked for mouse
// reports.
bool TerminalView::reportsMouse(const QMouseEvent *event) const
{
    return m_terminal.mouseReporting() && !(event->modifiers() & Qt::ShiftModifier);
}

// The terminal's number for a button; 0 stands for one that is not reported.
static int reportedButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (reportsMouse(event)) {
        if (const int button = reportedButton(event->button())) {
            // Must come before the position is worked out: only at the bottom is a row of the view
            // also the row of the screen.
            scrollToBottom();
            // mouseButton takes no position, so the pointer is moved to the cell first.
            m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                                 event->modifiers());
            m_terminal.mouseButton(button, true, event->modifiers());
            // Remembered so that the release is reported too, even if Shift is pressed or
            // reporting ends in between.
            m_reportedButtons |= event->button();
        }
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (m_controller.hasSelection())
            copySelection();
        else
            pasteClipboard();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_leftDown = true;
    m_dragging = false;
    m_pressPoint = pointAt(event->position());
    // Qt sends the third click as an ordinary press, so it is recognised by the time since the
    // double click.
    const bool tripleClick =
        m_lastDoubleClick.isValid() &&
        m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // Cleared in either case, so a fourth click starts a new selection instead of counting as
    // another triple click.
    m_lastDoubleClick.invalidate();
    if (tripleClick) {
        m_controller.begin(m_pressPoint, TerminalController::Unit::Line);
        m_dragging = true;
    } else {
        m_controller.clearSelection();
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this event in place of the second press, so an application that gets mouse reports
    // must receive it as a press.
    if (reportsMouse(event) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    m_leftDown = true;
    m_dragging = true;
    m_pressPoint = pointAt(event->position());
    m_controller.begin(m_pressPoint, TerminalController::Unit::Word);
    m_lastDoubleClick.start();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    // A selection begun with the left button keeps its moves, even if the application turns
    // reporting on meanwhile.
    if (m_terminal.mouseReporting() && !m_leftDown) {
        if (!(event->modifiers() & Qt::ShiftModifier))
            m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                                 event->modifiers());
        return;
    }
    if (!m_leftDown || !(event->buttons() & Qt::LeftButton))
        return;
    const TerminalPoint at = pointAt(event->position());
    // The selection starts only when the pointer reaches another cell, and then from the pressed
    // one; a plain click therefore selects nothing.
    if (!m_dragging) {
        if (at == m_pressPoint)
            return;
        m_controller.begin(m_pressPoint, TerminalController::Unit::Character);
        m_dragging = true;
    }
    // Dragging past the top or the bottom scrolls the view.
    if (event->position().y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (event->position().y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The point is worked out again because the scrolling above may have changed the line under
    // the pointer.
    m_controller.extend(pointAt(event->position()));
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_reportedButtons & event->button()) {
        m_reportedButtons &= ~event->button();
        m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                             event->modifiers());
        m_terminal.mouseButton(reportedButton(event->button()), false, event->modifiers());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_leftDown = false;
        m_dragging = false;
    }
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    if (m_terminal.mouseReporting() && !(event->modifiers() & Qt::ShiftModifier)) {
        // One step is 120 units: a delta of 240 gives two presses of button 4, and -120 one of
        // button 5. No release is sent.
        const int steps = event->angleDelta().y() / 120;
        m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                             event->modifiers());
        for (int i = 0; i < std::abs(steps); ++i) {
            m_terminal.mouseButton(steps > 0 ? 4 : 5, true, event->modifiers());
        }
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    m_terminal.focusChanged(true);
    // The cursor's shape depends on the focus, and no row is marked dirty by the change.
    m_fullRepaint = true;
    schedulePaint();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    m_terminal.focusChanged(false);
    m_fullRepaint = true;
    schedulePaint();
}

// Runs whenever the bar's value changes. A move by the user decides whether the view follows new
// output: leaving the bottom stops it, returning resumes it. Moves made by updateScrollRange only
// ask for the full repaint and leave m_follow to that method.
void TerminalView::scrollContentsBy(int, int)
{
    m_fullRepaint = true;
    if (m_adjustingRange)
        return;
    m_follow = atBottom();
    viewport()->update();
}

// ---- clipboard

void TerminalView::copySelection()
{
    const QString text = m_controller.selectedText();
    // An empty selection leaves the clipboard as it was; the selection is cleared either way.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
    m_controller.clearSelection();
}

void TerminalView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    // Without text on the clipboard nothing is sent, and the view stays where it is.
    if (text.isEmpty())
        return;
    m_terminal.paste(text);
    scrollToBottom();
}

} // namespace kv
