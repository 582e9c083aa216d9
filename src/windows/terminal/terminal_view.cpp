#include "windows/terminal/terminal_view.h"

#include "models/terminal/terminal.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kv {

namespace {

constexpr int kFrameInterval = 16; // ms: at most 60 repaints a second
// While output waits to be interpreted (a flood), every shown frame is behind the output
// already: a frame in two is painted, and the time goes to the output.
constexpr int kBusyFrameInterval = 2 * kFrameInterval + 1;

int variantOf(const TerminalAttr &attr)
{
    return ((attr.flags & TerminalAttr::Bold) ? 1 : 0) +
           ((attr.flags & TerminalAttr::Italic) ? 2 : 0);
}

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
        if (window()->testAttribute(Qt::WA_TranslucentBackground)) {
            groove.setAlphaF(m_palette.backgroundOpacity);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        }
        painter.fillRect(rect(), groove);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (maximum() <= minimum())
            return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRectF slider =
            style()
                ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
                .toRectF()
                .adjusted(3, 2, -3, -2);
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
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true);
    setTerminalFont(terminalFont());

    m_paintTimer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, which would let the repaints exceed 60 a second.
    m_paintTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_paintTimer, &QTimer::timeout, this, &TerminalView::repaintDamage);
    connect(&m_terminal, &Terminal::changed, this, &TerminalView::onTerminalChanged);
    connect(&m_terminal, &Terminal::columnsSwitched, this, [this] {
        fitTerminalToView();
        m_fullRepaint = true;
        schedulePaint();
    });
    connect(&m_controller, &TerminalController::selectionChanged, this, [this] {
        m_fullRepaint = true;
        schedulePaint();
    });
    m_lastDropped = m_terminal.screen().droppedLines();
    updateScrollRange();
}

void TerminalView::setTerminalFont(const QFont &font)
{
    m_font = font;
    m_stretch = 100;
    loadFont(font);
    fitTerminalToView();
    m_glyphMasks.clear();
    m_fullRepaint = true;
    viewport()->update();
}

void TerminalView::loadFont(const QFont &font)
{
    for (int i = 0; i < 4; ++i) {
        FontVariant &v = m_fonts[size_t(i)];
        v.font = font;
        v.font.setBold(i & 1);
        v.font.setItalic(i & 2);
        v.raw = QRawFont::fromFont(v.font);
        v.asciiComplete = v.raw.isValid();
        if (v.asciiComplete) {
            QString ascii;
            for (char16_t c = 0x20; c <= 0x7E; ++c)
                ascii.append(QChar(c));
            const QList<quint32> glyphs = v.raw.glyphIndexesForString(ascii);
            for (int c = 0; c < 95; ++c) {
                v.ascii[size_t(c)] = c < glyphs.size() ? glyphs[c] : 0;
                if (v.ascii[size_t(c)] == 0 && c != 0)
                    v.asciiComplete = false;
            }
        }
    }
    const QFontMetricsF metrics(m_fonts[0].font);
    m_cellWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    const qreal pixelSize = font.pixelSize() > 0 ? font.pixelSize() : metrics.height();
    m_cellHeight = std::max(1, int(std::lround(pixelSize * kTerminalLineHeight)));
    m_cellHeight = std::max(m_cellHeight, int(std::ceil(metrics.ascent() + metrics.descent())));
    m_baseline = (m_cellHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
}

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
    m_follow = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TerminalView::fitTerminalToView()
{
    const QSize size = viewport()->size();
    const int width = size.width() - kPadding.left() - kPadding.right();
    // Columns the peer switched to are kept; where they do not fit at the font's own width,
    // the font is narrowed until they do, so that the whole screen stays in view.
    const int switched = m_terminal.switchedColumns();
    int stretch = 100;
    if (switched > 0) {
        const qreal natural = QFontMetricsF(m_font).horizontalAdvance(QLatin1Char('M'));
        if (switched * natural > width)
            stretch = std::clamp(int(std::floor(100 * width / (switched * natural))), 1, 100);
    }
    if (stretch != m_stretch) {
        // The narrowed advance is rounded, so the stretch may need to come down a little more.
        for (m_stretch = stretch + 1; m_stretch > 1;) {
            QFont font = m_font;
            font.setStretch(--m_stretch);
            loadFont(font);
            if (m_stretch == 100 || switched * m_cellWidth <= width)
                break;
        }
        m_glyphMasks.clear();
        m_fullRepaint = true;
        viewport()->update();
    }
    const int cols = switched > 0 ? switched : int(width / m_cellWidth);
    const int rows = (size.height() - kPadding.top() - kPadding.bottom()) / m_cellHeight;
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
    const int value = bar->value();
    // Moves of the scroll bar made here repaint with the damage, on the frame timer.
    m_adjustingRange = true;
    bar->setRange(0, screen.historySize());
    bar->setPageStep(m_terminal.rows());
    bar->setSingleStep(1);
    bar->setValue(follow ? bar->maximum() : std::max(0, value - shift));
    m_adjustingRange = false;
    m_follow = follow || bar->value() >= bar->maximum();
    if (shift != 0 && !follow)
        m_fullRepaint = true;
}

// ---- repainting

void TerminalView::onTerminalChanged()
{
    if (m_terminal.reverseVideo() != m_reverse) {
        // The padding around the grid and the scroll bar change colour with the cells.
        m_reverse = m_terminal.reverseVideo();
        m_fullRepaint = true;
        verticalScrollBar()->update();
    }
    updateScrollRange();
    schedulePaint();
}

void TerminalView::schedulePaint()
{
    if (m_paintTimer.isActive())
        return;
    const int interval = m_terminal.pendingBytes() > 0 ? kBusyFrameInterval : kFrameInterval;
    const qint64 since = m_sinceLastPaint.isValid() ? m_sinceLastPaint.elapsed() : interval;
    m_paintTimer.start(int(std::max<qint64>(0, interval - since)));
}

void TerminalView::repaintDamage()
{
    TerminalScreen &screen = m_terminal.screen();
    const int firstScreenLine = screen.historySize();
    const int top = topLine();
    const int viewRows = m_terminal.rows();
    bool painting = true;
    const int scrolled = screen.scrolledRows();
    if (m_fullRepaint || top != firstScreenLine || scrolled >= viewRows || !m_paintedDamage) {
        viewport()->update();
    } else {
        // Rows that only moved up are moved on the screen as they are; the rest are painted.
        if (scrolled > 0) {
            viewport()->scroll(
                0, -scrolled * m_cellHeight,
                QRect(0, kPadding.top(), viewport()->width(), viewRows * m_cellHeight));
            m_paintedCursorRow -= scrolled;
        }
        QRegion region;
        const QPoint cursor = m_terminal.cursor();
        for (int row = 0; row < viewRows; ++row) {
            if (screen.rowDirty(row) || row == cursor.y() || row == m_paintedCursorRow)
                region += cellRect(row, 0).united(cellRect(row, m_terminal.cols())).toAlignedRect();
        }
        if (!region.isEmpty())
            viewport()->update(region);
        painting = !region.isEmpty();
    }
    screen.clearDirty();
    m_fullRepaint = false;
    if (painting) {
        m_paintedDamage = false;
        m_terminal.yieldTurn();
    }
}

void TerminalView::paintEvent(QPaintEvent *event)
{
    m_sinceLastPaint.restart();
    m_paintedDamage = true;
    const int top = topLine();
    const TerminalScreen &screen = m_terminal.screen();
    const QRect exposed = event->rect();
    const int firstRow =
        std::max(0, int(std::floor((exposed.top() - kPadding.top()) / double(m_cellHeight))));
    const int lastRow =
        std::min({m_terminal.rows() - 1, int((exposed.bottom() - kPadding.top()) / m_cellHeight),
                  screen.lineCount() - 1 - top});
    const int cursorRow = screen.historySize() + m_terminal.cursor().y() - top;
    m_paintedCursorRow = cursorRow;
    m_rowRuns.resize(size_t(std::max(0, lastRow - firstRow + 1)));
    // The rows of a very large screen are read over the thread pool (reading the screen changes
    // nothing in it); a smaller one reads faster here than the pool's threads can start.
    auto readRow = [&](int row) { m_rowRuns[size_t(row - firstRow)] = screen.lineRuns(top + row); };
    constexpr qint64 kPooledCells = 64 * 1024;
    if (qint64(lastRow - firstRow + 1) * m_terminal.cols() >= kPooledCells) {
        std::vector<int> rows(size_t(lastRow - firstRow + 1));
        std::iota(rows.begin(), rows.end(), firstRow);
        QtConcurrent::blockingMap(rows, readRow);
    } else {
        for (int row = firstRow; row <= lastRow; ++row)
            readRow(row);
    }
    const bool cellImage = !m_rowRuns.empty() && manyColours();

    QPainter painter(viewport());
    QColor background = m_terminal.reverseVideo() ? m_palette.foreground : m_palette.background;
    // The background lets the desktop through only where the window itself is translucent.
    if (window()->testAttribute(Qt::WA_TranslucentBackground)) {
        background.setAlphaF(m_palette.backgroundOpacity);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    // The image of the cells covers their grid (this rectangle falls inside it).
    QRegion blank(exposed);
    if (cellImage)
        blank -=
            QRect(kPadding.left(), kPadding.top() + firstRow * m_cellHeight,
                  int(m_terminal.cols() * m_cellWidth - 0.5), int(m_rowRuns.size()) * m_cellHeight);
    for (const QRect &rect : blank)
        painter.fillRect(rect, background);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_rowRuns.empty())
        return;

    painter.setClipRect(exposed);
    const bool showCursor =
        m_terminal.cursorVisible() && cursorRow >= firstRow && cursorRow <= lastRow;
    const Terminal::CursorShape shape = m_terminal.cursorShape();
    const QRectF cursorCell = cellRect(cursorRow, m_terminal.cursor().x());
    const bool blockCursor = showCursor && hasFocus() && shape == Terminal::CursorShape::Block;
    if (cellImage) {
        paintCellImage(painter, firstRow, blockCursor);
    } else {
        // The selection and the block cursor go over the backgrounds, under the text.
        paintBackgrounds(painter, firstRow);
        for (int row = firstRow; row <= lastRow; ++row) {
            const auto [from, to] = selectedColumns(top + row);
            if (to > from)
                painter.fillRect(cellRect(row, from).united(cellRect(row, to - 1)),
                                 m_palette.selection);
        }
        if (blockCursor)
            painter.fillRect(cursorCell, m_palette.cursor);
    }
    paintText(painter, firstRow, cellImage);

    if (showCursor && !hasFocus()) {
        painter.setPen(QPen(m_palette.cursor, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cursorCell.adjusted(0.5, 0.5, -0.5, -0.5));
    } else if (showCursor && shape == Terminal::CursorShape::Underline) {
        painter.fillRect(QRectF(cursorCell.left(), cursorCell.bottom() - 2, cursorCell.width(), 2),
                         m_palette.cursor);
    } else if (showCursor && shape != Terminal::CursorShape::Block) {
        painter.fillRect(QRectF(cursorCell.left(), cursorCell.top(), 2, cursorCell.height()),
                         m_palette.cursor);
    }
}

std::pair<QColor, QColor> TerminalView::colours(const TerminalAttr &attr) const
{
    QColor fg = m_palette.resolve(attr.fg, true);
    QColor bg = m_palette.resolve(attr.bg, false);
    if (bool(attr.flags & TerminalAttr::Reverse) != m_terminal.reverseVideo())
        std::swap(fg, bg);
    return {fg, bg};
}

// The selected columns [first, second) of a line, an empty range where nothing is selected.
std::pair<int, int> TerminalView::selectedColumns(int line) const
{
    const auto range = m_controller.selection();
    if (!range)
        return {0, 0};
    const qint64 absolute = m_controller.absoluteLine(line);
    if (absolute < range->start.line || absolute > range->end.line)
        return {0, 0};
    return {absolute == range->start.line ? range->start.column : 0,
            absolute == range->end.line ? range->end.column : m_terminal.cols()};
}

// Whether the rows have so many cells of their own colours (a picture drawn in cell colours)
// that a call into the painter for each of them would take too long.
bool TerminalView::manyColours() const
{
    constexpr size_t kFillsAtMost = 256;
    constexpr qsizetype kColoursAtMost = 256;
    const QColor plain = m_terminal.reverseVideo() ? m_palette.foreground : m_palette.background;
    size_t fills = 0;
    QSet<QRgb> foregrounds;
    for (const auto &runs : m_rowRuns) {
        for (const TerminalRun &run : runs) {
            const auto [fg, bg] = colours(run.attr);
            fills += bg != plain;
            foregrounds.insert(fg.rgba());
            if (fills > kFillsAtMost || foregrounds.size() > kColoursAtMost)
                return true;
        }
    }
    return false;
}

void TerminalView::paintBackgrounds(QPainter &painter, int firstRow)
{
    const QColor plain = m_terminal.reverseVideo() ? m_palette.foreground : m_palette.background;
    for (size_t i = 0; i < m_rowRuns.size(); ++i) {
        const int row = firstRow + int(i);
        for (const TerminalRun &run : m_rowRuns[i]) {
            const QColor bg = colours(run.attr).second;
            if (bg != plain)
                painter.fillRect(
                    cellRect(row, run.column).united(cellRect(row, run.column + run.cells - 1)),
                    bg);
        }
    }
}

namespace {

// `top` over `below` (premultiplied pixels), with `top` opaque and `alpha` its coverage: two
// channels at a time.
inline QRgb blendOver(QRgb below, QRgb top, uint alpha)
{
    const uint rest = 255 - alpha;
    auto pair = [](uint v) { return (v + ((v >> 8) & 0x00FF00FF) + 0x00800080) >> 8 & 0x00FF00FF; };
    return pair((top & 0x00FF00FF) * alpha + (below & 0x00FF00FF) * rest) |
           pair((top >> 8 & 0x00FF00FF) * alpha + (below >> 8 & 0x00FF00FF) * rest) << 8;
}

// A translucent premultiplied `top` over `below`.
inline QRgb overlayPixel(QRgb below, QRgb top)
{
    const uint rest = 255 - qAlpha(top);
    auto pair = [](uint v) { return (v + ((v >> 8) & 0x00FF00FF) + 0x00800080) >> 8 & 0x00FF00FF; };
    return top + (pair((below & 0x00FF00FF) * rest) | pair((below >> 8 & 0x00FF00FF) * rest) << 8);
}

} // namespace

// The cells' backgrounds (with the selection and a block cursor) and their plain ASCII glyphs
// written straight into an image of the grid, which is then drawn in one go.
void TerminalView::paintCellImage(QPainter &painter, int firstRow, bool blockCursor)
{
    const int cols = m_terminal.cols();
    const int rows = int(m_rowRuns.size());
    const qreal ratio = viewport()->devicePixelRatioF();
    if (ratio != m_glyphMaskRatio) {
        m_glyphMasks.clear(); // drawn for another pixel ratio
        m_glyphMaskRatio = ratio;
    }
    const QRectF grid = cellRect(firstRow, 0).united(cellRect(firstRow + rows - 1, cols - 1));
    // A device pixel belongs to the cell its centre lies in, as where the painter fills a cell;
    // a centre on the edge between two cells goes to the left one, as the painter rounds.
    auto firstPixel = [](qreal edge) { return int(std::floor(edge + 0.5)); };
    // The image starts at a whole device pixel and its cells' edges are found from the
    // viewport's, so that at a fractional pixel ratio (where the grid starts inside a device
    // pixel) each pixel goes to the same cell as where the painter fills it.
    const QPoint origin(firstPixel(grid.left() * ratio), firstPixel(grid.top() * ratio));
    auto columnPixel = [&](qreal column) {
        return firstPixel((grid.left() + column * m_cellWidth) * ratio) - origin.x();
    };
    auto rowPixel = [&](qreal rowsDown) {
        return firstPixel((grid.top() + rowsDown) * ratio) - origin.y();
    };
    const int width = firstPixel(grid.right() * ratio) - origin.x();
    const int height = firstPixel(grid.bottom() * ratio) - origin.y();
    const bool translucent = window()->testAttribute(Qt::WA_TranslucentBackground);
    const QImage::Format format =
        translucent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (m_cells.width() < width || m_cells.height() < height || m_cells.format() != format)
        m_cells =
            QImage(std::max(width, m_cells.width()), std::max(height, m_cells.height()), format);
    m_cells.setDevicePixelRatio(ratio);
    const QColor opaquePlain =
        m_terminal.reverseVideo() ? m_palette.foreground : m_palette.background;
    QColor plain = opaquePlain;
    if (translucent)
        plain.setAlphaF(m_palette.backgroundOpacity);
    const QPoint cursor = m_terminal.cursor();
    const int cursorRow = m_paintedCursorRow - firstRow;
    // Where each column starts in device pixels, and the pixel and the quarter of a pixel its
    // glyph starts at, as the painter places glyphs: in whole 64ths of a pixel, then the
    // quarter that the next 64th falls in.
    m_columnStart.resize(size_t(cols) + 1);
    m_columnGlyph.resize(size_t(cols));
    for (int c = 0; c <= cols; ++c) {
        m_columnStart[size_t(c)] = std::min(width, columnPixel(c));
        if (c < cols) {
            const qint64 x = qint64(cellRect(0, c).left() * ratio * 64) - qint64(origin.x()) * 64;
            const qint64 quarters = (x >> 6) * 4 + (((x & 63) + 1) >> 4);
            m_columnGlyph[size_t(c)] = {int(quarters >> 2), int(quarters & 3)};
        }
    }
    uchar *const bits = m_cells.bits();
    const qsizetype stride = m_cells.bytesPerLine();
    auto line = [&](int y) { return reinterpret_cast<QRgb *>(bits + y * stride); };
    auto fill = [&](int y0, int y1, int c0, int c1, QRgb pixel) {
        const int x0 = m_columnStart[size_t(c0)], x1 = m_columnStart[size_t(c1)];
        for (int y = y0; y < y1; ++y)
            std::fill(line(y) + x0, line(y) + x1, pixel);
    };
    // Translucent overlays over what cells show.
    auto overlay = [&](int y0, int y1, int c0, int c1, const QColor &colour) {
        const QRgb top = qPremultiply(colour.rgba());
        for (int y = y0; y < y1; ++y) {
            QRgb *pixels = line(y);
            for (int x = m_columnStart[size_t(c0)]; x < m_columnStart[size_t(c1)]; ++x)
                pixels[x] = overlayPixel(pixels[x], top);
        }
    };

    const QRgb plainPixel = qPremultiply(plain.rgba());
    // The text colour of each run, found as its background is drawn and used for its glyphs.
    m_runText.resize(size_t(rows));
    auto cellsOfRow = [&](int i) {
        const int y0 = rowPixel(i * m_cellHeight);
        const int y1 = std::min(height, rowPixel((i + 1) * m_cellHeight));
        // The row in its first pixel line, then copied down.
        int column = 0;
        std::vector<QRgb> &text = m_runText[size_t(i)];
        text.clear();
        for (const TerminalRun &run : m_rowRuns[size_t(i)]) {
            const auto [fg, bg] = colours(run.attr);
            text.push_back(fg.rgba() | 0xFF000000);
            const int c0 = std::clamp(run.column, column, cols);
            const int c1 = std::clamp(run.column + run.cells, c0, cols);
            fill(y0, y0 + 1, column, c0, plainPixel);
            fill(y0, y0 + 1, c0, c1, bg == opaquePlain ? plainPixel : qPremultiply(bg.rgba()));
            column = c1;
        }
        fill(y0, y0 + 1, column, cols, plainPixel);
        for (int y = y0 + 1; y < y1; ++y)
            std::copy_n(line(y0), width, line(y));
        const auto [from, to] = selectedColumns(topLine() + firstRow + i);
        if (to > from)
            overlay(y0, y1, std::clamp(from, 0, cols), std::clamp(to, 0, cols),
                    m_palette.selection);
        if (blockCursor && i == cursorRow && cursor.x() >= 0 && cursor.x() < cols)
            overlay(y0, y1, cursor.x(), cursor.x() + 1, m_palette.cursor);
    };
    // Calls for each plain ASCII glyph of a row with its variant, character, column and run.
    auto forGlyphs = [&](int i, const auto &call) {
        const std::vector<TerminalRun> &runs = m_rowRuns[size_t(i)];
        for (size_t k = 0; k < runs.size(); ++k) {
            const TerminalRun &run = runs[k];
            const int variant = variantOf(run.attr);
            if (!m_fonts[size_t(variant)].asciiComplete || !isPlainAscii(run))
                continue;
            for (int c = 0; c < run.cells; ++c) {
                const char16_t ch = run.text[c].unicode();
                if (ch != u' ' && run.column + c < cols)
                    call(variant, ch, run.column + c, k);
            }
        }
    };
    auto glyphsOfRow = [&](int i) {
        const int by = rowPixel(i * m_cellHeight + m_baseline);
        const std::vector<QRgb> &text = m_runText[size_t(i)];
        forGlyphs(i, [&](int variant, char16_t ch, int column, size_t run) {
            const QRgb fg = text[run];
            const auto [bx, phase] = m_columnGlyph[size_t(column)];
            const GlyphMask &mask = *m_glyphMasks[glyphMaskIndex(variant, ch, phase)];
            const QImage &coverage = mask.coverage;
            const int gx = bx + mask.offset.x(), gy = by + mask.offset.y();
            const int sx = std::max(0, -gx), sy = std::max(0, -gy);
            const int ex = std::min(int(coverage.width()), width - gx);
            const int ey = std::min(int(coverage.height()), height - gy);
            const uchar *alpha = coverage.constBits();
            const qsizetype alphaStride = coverage.bytesPerLine();
            for (int y = sy; y < ey; ++y) {
                const uchar *a = alpha + y * alphaStride;
                QRgb *pixels = line(gy + y);
                for (int px = sx; px < ex; ++px) {
                    if (a[px])
                        pixels[gx + px] = a[px] == 255 ? fg : blendOver(pixels[gx + px], fg, a[px]);
                }
            }
        });
    };

    // The masks the rows need are made first, here; then the rows go in bands of a few over
    // the thread pool: every band's cells, then the glyphs of every other band and then of the
    // rest, so that a glyph reaching into the next row never meets another thread's writes.
    for (int i = 0; i < rows; ++i) {
        forGlyphs(i, [&](int variant, char16_t ch, int column, size_t) {
            glyphMask(variant, ch, m_columnGlyph[size_t(column)].second);
        });
    }
    constexpr int kBandRows = 4;
    auto inBands = [&](int first, int step, const auto &work) {
        std::vector<int> bands;
        for (int band = first; band * kBandRows < rows; band += step)
            bands.push_back(band);
        QtConcurrent::blockingMap(bands, [&](int band) {
            for (int i = band * kBandRows; i < std::min(rows, (band + 1) * kBandRows); ++i)
                work(i);
        });
    };
    inBands(0, 1, cellsOfRow);
    inBands(0, 2, glyphsOfRow);
    inBands(1, 2, glyphsOfRow);

    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(origin) / ratio, m_cells, QRect(0, 0, width, height));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

size_t TerminalView::glyphMaskIndex(int variant, char16_t ch, int phase)
{
    return (size_t(variant) * 95 + size_t(ch - 0x20)) * 4 + size_t(phase);
}

const TerminalView::GlyphMask &TerminalView::glyphMask(int variant, char16_t ch, int phase)
{
    const size_t key = glyphMaskIndex(variant, ch, phase);
    if (m_glyphMasks.size() != 4 * 95 * 4)
        m_glyphMasks.assign(4 * 95 * 4, std::nullopt);
    if (m_glyphMasks[key])
        return *m_glyphMasks[key];
    // Drawn by the painter into a roomy image, at the same fraction of a pixel as the painter
    // would place it, then cut to its inked pixels.
    const FontVariant &font = m_fonts[size_t(variant)];
    const qreal ratio = m_glyphMaskRatio;
    const int margin = int(std::ceil(m_cellHeight * ratio));
    QImage image(3 * margin, 3 * margin, QImage::Format_Alpha8);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.scale(ratio, ratio);
        painter.setPen(Qt::black);
        QGlyphRun glyphRun;
        glyphRun.setRawFont(font.raw);
        glyphRun.setGlyphIndexes({font.ascii[size_t(ch - 0x20)]});
        glyphRun.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(QPointF((margin + phase / 4.0) / ratio, 2.0 * margin / ratio),
                             glyphRun);
    }
    QRect inked;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (line[x])
                inked |= QRect(x, y, 1, 1);
        }
    }
    GlyphMask mask;
    if (!inked.isEmpty()) {
        mask.coverage = image.copy(inked);
        mask.offset = inked.topLeft() - QPoint(margin, 2 * margin);
    }
    return m_glyphMasks[key].emplace(std::move(mask));
}

void TerminalView::paintText(QPainter &painter, int firstRow, bool asciiDrawn)
{
    m_glyphs.clear();
    // Plain ASCII is placed on the grid glyph by glyph, without shaping, and drawn in batches
    // of one font and colour: the common case, fast. Anything else goes cell by cell.
    for (size_t i = 0; i < m_rowRuns.size(); ++i) {
        const int row = firstRow + int(i);
        const qreal baseline = cellRect(row, 0).top() + m_baseline;
        for (const TerminalRun &run : m_rowRuns[i]) {
            const QColor fg = colours(run.attr).first;
            const QRectF area = cellRect(row, run.column);
            const int variant = variantOf(run.attr);
            const FontVariant &font = m_fonts[size_t(variant)];
            if (font.asciiComplete && isPlainAscii(run)) {
                if (!asciiDrawn) {
                    const quint64 key = quint64(variant) << 32 | fg.rgba();
                    for (int c = 0; c < run.cells; ++c) {
                        const char16_t ch = run.text[c].unicode();
                        if (ch != u' ')
                            m_glyphs.push_back(
                                {key, font.ascii[size_t(ch - 0x20)],
                                 QPointF(cellRect(row, run.column + c).left(), baseline)});
                    }
                }
            } else if (std::any_of(run.text.begin(), run.text.end(),
                                   [](QChar c) { return !c.isSpace(); })) {
                drawClusters(painter, run, area.left(), baseline, fg);
            }
            if (run.attr.flags & (TerminalAttr::Underline | TerminalAttr::Strike)) {
                const QRectF span = area.united(cellRect(row, run.column + run.cells - 1));
                painter.setPen(QPen(fg, 1));
                if (run.attr.flags & TerminalAttr::Underline) {
                    const qreal y = span.bottom() - 1.5;
                    painter.drawLine(QPointF(span.left(), y), QPointF(span.right(), y));
                    if (run.attr.flags & TerminalAttr::DoubleUnderline)
                        painter.drawLine(QPointF(span.left(), y - 2), QPointF(span.right(), y - 2));
                }
                if (run.attr.flags & TerminalAttr::Strike) {
                    const qreal y = span.top() + m_cellHeight / 2.0;
                    painter.drawLine(QPointF(span.left(), y), QPointF(span.right(), y));
                }
            }
        }
    }
    // The stable sort keeps each batch in the screen's order.
    std::stable_sort(m_glyphs.begin(), m_glyphs.end(),
                     [](const Glyph &a, const Glyph &b) { return a.key < b.key; });
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (size_t from = 0; from < m_glyphs.size();) {
        size_t to = from;
        indexes.clear();
        positions.clear();
        for (; to < m_glyphs.size() && m_glyphs[to].key == m_glyphs[from].key; ++to) {
            indexes.append(m_glyphs[to].index);
            positions.append(m_glyphs[to].position);
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(m_fonts[size_t(m_glyphs[from].key >> 32)].raw);
        glyphRun.setGlyphIndexes(indexes);
        glyphRun.setPositions(positions);
        painter.setPen(QColor::fromRgba(QRgb(m_glyphs[from].key & 0xFFFFFFFF)));
        painter.drawGlyphRun(QPointF(0, 0), glyphRun);
        from = to;
    }
}

// Text other than plain ASCII, cell by cell, so that fallback fonts keep to the grid.
void TerminalView::drawClusters(QPainter &painter, const TerminalRun &run, qreal x, qreal baseline,
                                const QColor &color)
{
    painter.setPen(color);
    painter.setFont(m_fonts[size_t(variantOf(run.attr))].font);
    const int width = run.wide ? 2 : 1;
    qsizetype pos = 0;
    for (int cell = 0; cell < run.cells && pos < run.text.size(); cell += width) {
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
    // A window made wider or narrower by the user takes as many columns as it holds again.
    if (event->oldSize().isValid() && event->oldSize().width() != event->size().width())
        m_terminal.releaseSwitchedColumns();
    fitTerminalToView();
    updateScrollRange();
    m_fullRepaint = true;
}

void TerminalView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    fitTerminalToView();
    setFocus(Qt::OtherFocusReason);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    if (event->modifiers() == Qt::ShiftModifier &&
        (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        verticalScrollBar()->triggerAction(event->key() == Qt::Key_PageUp
                                               ? QAbstractSlider::SliderPageStepSub
                                               : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (m_terminal.keyInput(event->key(), event->modifiers(), event->text())) {
        scrollToBottom();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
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

bool TerminalView::reportsMouse(const QMouseEvent *event) const
{
    return m_terminal.mouseReporting() && !(event->modifiers() & Qt::ShiftModifier);
}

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
            scrollToBottom();
            m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                                 event->modifiers());
            m_terminal.mouseButton(button, true, event->modifiers());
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
    const bool tripleClick =
        m_lastDoubleClick.isValid() &&
        m_lastDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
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
    if (m_terminal.mouseReporting() && !m_leftDown) {
        if (!(event->modifiers() & Qt::ShiftModifier))
            m_terminal.mouseMove(screenRowAt(event->position()), columnAt(event->position()),
                                 event->modifiers());
        return;
    }
    if (!m_leftDown || !(event->buttons() & Qt::LeftButton))
        return;
    const TerminalPoint at = pointAt(event->position());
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

void TerminalView::scrollContentsBy(int, int)
{
    // While the view follows the output, the range grows under the screen's rows, whose
    // damage is tracked row by row.
    if (m_adjustingRange) {
        if (!m_follow)
            m_fullRepaint = true;
        return;
    }
    m_fullRepaint = true;
    m_follow = atBottom();
    viewport()->update();
}

// ---- clipboard

void TerminalView::copySelection()
{
    const QString text = m_controller.selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
    m_controller.clearSelection();
}

void TerminalView::pasteClipboard()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    m_terminal.paste(text);
    scrollToBottom();
}

} // namespace kv
