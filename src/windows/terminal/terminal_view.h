// TerminalView: paints a Terminal's cell grid and scroll-back, sends keys, input-method text
// and mouse reports to it, and selects text through a TerminalController.
//
// The terminal takes the view's size in cells (80x24 until the view is laid out). When the peer
// switches to 80 or 132 columns, the terminal keeps that width until the user resizes the view,
// and the font is narrowed where needed to show all of its columns. Output
// repaints the damaged rows on a timer, at most 60 times a second. A left drag selects
// characters, a double click words and a triple click lines; with the application asking for
// mouse reports, the mouse goes to the application unless Shift is held. A right click copies
// and clears the selection, or else pastes the clipboard's text.
//
// The terminal and the controller must outlive the view.
#pragma once

#include "models/terminal/terminal_controller.h"
#include "windows/terminal/terminal_palette.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QRawFont>
#include <QTimer>

#include <array>
#include <optional>
#include <vector>

namespace kv {

class Terminal;

class TerminalView : public QAbstractScrollArea {
    Q_OBJECT

public:
    TerminalView(Terminal &terminal, TerminalController &controller, QWidget *parent = nullptr);

    static constexpr QMargins kPadding{5, 2, 5, 2};

    Terminal &terminal() const { return m_terminal; }
    TerminalController &controller() const { return m_controller; }
    const TerminalPalette &palette() const { return m_palette; }

    void setTerminalFont(const QFont &font);
    // The size of one cell in pixels.
    QSizeF cellSize() const { return {m_cellWidth, qreal(m_cellHeight)}; }
    // The rectangle of a cell of the rows shown (row 0 is the top row in view).
    QRectF cellRect(int viewRow, int column) const;
    // The cell under a point of the viewport, as an absolute line and a column.
    TerminalPoint pointAt(QPointF position) const;
    // The line index of the top row in view, and whether the view follows the output.
    int topLine() const;
    bool atBottom() const;
    void scrollToBottom();

    // Copies the selection to the clipboard and clears it; pastes the clipboard's text.
    void copySelection();
    void pasteClipboard();

    QSize sizeHint() const override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct FontVariant {
        QFont font;
        QRawFont raw;
        std::array<quint32, 95> ascii{}; // glyph indexes of U+0020..U+007E, 0 when missing
        bool asciiComplete = false;
    };

    void onTerminalChanged();
    void schedulePaint();
    void repaintDamage();
    void loadFont(const QFont &font);
    void fitTerminalToView();
    void updateScrollRange();
    bool reportsMouse(const QMouseEvent *event) const;
    int screenRowAt(QPointF position) const;
    int columnAt(QPointF position) const;
    // A glyph of plain ASCII text: its font variant and colour (the key it is batched by), its
    // index in that variant's font and where its baseline starts.
    struct Glyph {
        quint64 key = 0; // variant << 32 | colour
        quint32 index = 0;
        QPointF position;
    };
    // The coverage of a glyph drawn at a fraction of a pixel, cut to its inked pixels, which
    // start at `offset` from the whole pixel left of and above where its baseline starts.
    struct GlyphMask {
        QImage coverage; // Format_Alpha8
        QPoint offset;
    };
    std::pair<QColor, QColor> colours(const TerminalAttr &attr) const;
    std::pair<int, int> selectedColumns(int line) const;
    bool manyColours() const;
    void paintBackgrounds(QPainter &painter, int firstRow);
    void paintCellImage(QPainter &painter, int firstRow, bool blockCursor);
    void paintText(QPainter &painter, int firstRow, bool asciiDrawn);
    static size_t glyphMaskIndex(int variant, char16_t ch, int phase);
    const GlyphMask &glyphMask(int variant, char16_t ch, int phase);
    void drawClusters(QPainter &painter, const TerminalRun &run, qreal x, qreal baseline,
                      const QColor &color);

    Terminal &m_terminal;
    TerminalController &m_controller;
    const TerminalPalette &m_palette;
    QFont m_font;                       // as set; m_fonts may be narrowed to fit switched columns
    int m_stretch = 100;                // of m_fonts
    std::array<FontVariant, 4> m_fonts; // regular, bold, italic, bold italic
    qreal m_cellWidth = 8;
    int m_cellHeight = 16;
    qreal m_baseline = 12;
    // What one paint event draws: the runs of the rows it covers and the plain glyphs in them.
    // Where many cells have colours of their own, cells and glyphs go to an image of the
    // grid first, with glyphs from a cache of masks.
    std::vector<std::vector<TerminalRun>> m_rowRuns;
    std::vector<Glyph> m_glyphs;
    std::vector<std::vector<QRgb>> m_runText; // the text colour of each run of m_rowRuns
    QImage m_cells;
    std::vector<std::optional<GlyphMask>> m_glyphMasks; // by variant, character and phase
    qreal m_glyphMaskRatio = 0;
    std::vector<int> m_columnStart;
    std::vector<std::pair<int, int>> m_columnGlyph; // whole pixel, quarters

    QTimer m_paintTimer;
    QElapsedTimer m_sinceLastPaint;
    bool m_follow = true;
    bool m_reverse = false; // the screen's reverse video when the scroll bar was drawn
    bool m_fullRepaint = true;
    // Whether the damage asked for last was painted (else the next damage is painted whole).
    bool m_paintedDamage = false;
    bool m_adjustingRange = false;
    qint64 m_lastDropped = 0;
    int m_paintedCursorRow = -1;

    bool m_leftDown = false;
    bool m_dragging = false;
    TerminalPoint m_pressPoint;
    QElapsedTimer m_lastDoubleClick;
    Qt::MouseButtons m_reportedButtons;
};

} // namespace kv
