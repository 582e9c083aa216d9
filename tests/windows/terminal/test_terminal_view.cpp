// The terminal view: its size in cells, what it paints, and what keys, clicks, drags and the
// wheel do.
#include "drawn_colours.h"
#include "event_counter.h"
#include "models/terminal/terminal.h"
#include "models/terminal/terminal_controller.h"
#include "windows/terminal/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace kv;

namespace {

// A picture of the screen's pixels sampled at one pixel per view pixel (the nearest), so
// that it is read at the view's coordinates: on a high-density screen the cells drawn in the
// screen's pixels are checked where the view places them.
QImage inViewPixels(QImage picture)
{
    const qreal ratio = picture.devicePixelRatio();
    if (ratio == 1)
        return picture;
    picture = picture.scaled((QSizeF(picture.size()) / ratio).toSize(), Qt::IgnoreAspectRatio,
                             Qt::FastTransformation);
    picture.setDevicePixelRatio(1);
    return picture;
}

// A terminal, its controller and its view in a shown, active window of a fixed size.
struct Fixture {
    Terminal terminal;
    TerminalController controller{terminal};
    TerminalView view{terminal, controller};
    QString sent;
    QList<QList<int>> sizes;

    Fixture()
    {
        terminal.onOutput = [this](const QString &text) { sent += text; };
        terminal.onResize = [this](int c, int r, int w, int h) { sizes << QList<int>{c, r, w, h}; };
    }
    bool show(QSize size = QSize(500, 300))
    {
        view.resize(size);
        view.show();
        // (an X server without a window manager activates only a window that asks)
        view.activateWindow();
        return QTest::qWaitForWindowActive(&view);
    }
    void feed(const QByteArray &bytes)
    {
        terminal.write(bytes);
        terminal.flush();
    }
    QImage picture() { return inViewPixels(view.viewport()->grab().toImage()); }
    // What the window shows of the viewport (not painted again for the picture) and a fresh
    // paint of it, both in the screen's pixels.
    QImage shownViewport()
    {
        QWidget *window = view.window();
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const QRect area(view.viewport()->mapTo(window, QPoint(0, 0)), view.viewport()->size());
        return shown.copy(pictureArea(shown, area));
    }
    QImage freshViewport() { return view.viewport()->grab().toImage(); }
    QPoint centreOf(int viewRow, int column) const
    {
        return view.cellRect(viewRow, column).center().toPoint();
    }
};

QColor over(const QColor &top, const QColor &below)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a),
                            top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

class TestTerminalView : public QObject {
    Q_OBJECT

private slots:
    void takesTheViewSizeInCells();
    void switchedColumnsStayInView();
    void columnSwitchFloodFitsTheViewOnce();
    void scrolledOutputShowsAsAFreshPaint();
    void paintsColoursSelectionAndCursor();
    void keysReachTheTerminal_data();
    void keysReachTheTerminal();
    void rightClickCopiesOrPastes();
    void dragWordAndLineSelection();
    void mouseReportsUnlessShiftIsHeld();
    void scrollbackViewStaysWhereTheUserLooks();
    void repaintsAtMostSixtyTimesASecond();
    void floodRepaintsEveryOtherFrame();
    void scrollBarTakesTheScreensColours();
    void paddingTakesTheScreensBackground();
    void manyCellColoursPaintAsFewDo();
    void tallScreensPaintAsShortOnesDo();
};

void TestTerminalView::takesTheViewSizeInCells()
{
    Fixture f;
    QCOMPARE(f.terminal.cols(), 80);
    QCOMPARE(f.terminal.rows(), 24);
    QVERIFY(f.show(QSize(500, 300)));
    const QSizeF cell = f.view.cellSize();
    const QSize area = f.view.viewport()->size() - QSize(10, 4);
    const int cols = int(area.width() / cell.width());
    const int rows = int(area.height() / cell.height());
    QCOMPARE(f.terminal.cols(), cols);
    QCOMPARE(f.terminal.rows(), rows);
    QVERIFY(!f.sizes.isEmpty());
    QCOMPARE(f.sizes.last().mid(0, 2), (QList<int>{cols, rows}));
    // The grid fits in the view with its padding, and a cell is 13 px text at 1.2 lines.
    QVERIFY(5 + cols * cell.width() <= f.view.viewport()->width() - 5);
    QCOMPARE(cell.height(), 16.0);
    f.view.resize(700, 400);
    QTRY_VERIFY(f.terminal.cols() > cols);
    QVERIFY(f.terminal.rows() > rows);
}

// 132 columns switched to in a view that holds fewer are all drawn inside it, in narrower
// cells, until the user resizes the view.
void TestTerminalView::switchedColumnsStayInView()
{
    Fixture f;
    QVERIFY(f.show(QSize(500, 300)));
    const int fitted = f.terminal.cols();
    QVERIFY(fitted < 132);
    f.feed("\x1b[?40h\x1b[?3h\x1b[1;132HM\x1b[2;1H");
    QCOMPARE(f.terminal.cols(), 132);
    QCOMPARE(f.sizes.last().first(), 132);
    const int right = f.view.viewport()->width() - TerminalView::kPadding.right();
    QVERIFY(TerminalView::kPadding.left() + 132 * f.view.cellSize().width() <= right);
    QVERIFY(f.view.cellSize().width() > 0.8 * right / 132);
    // The "M" in the last column is drawn there: some of its pixels come nearer the text's
    // colour than the background's.
    const QRect cell = f.view.cellRect(0, 131).toAlignedRect();
    const int background = f.view.palette().background.lightness();
    const int half = (f.view.palette().foreground.lightness() + background) / 2;
    auto inked = [&] {
        const QImage image = f.picture();
        int count = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x)
                count += image.pixelColor(x, y).lightness() > half;
        return count;
    };
    QTRY_VERIFY(inked() >= 4);
    f.view.resize(700, 400);
    QTRY_VERIFY(f.terminal.switchedColumns() == 0);
    QVERIFY(f.terminal.cols() > fitted && f.terminal.cols() < 132);
}

// A flood of column switches fits the view (narrowing its font) to the width the flood leaves
// once, and the peer is told that size once, in the narrowed cells' pixels.
void TestTerminalView::columnSwitchFloodFitsTheViewOnce()
{
    Fixture f;
    QVERIFY(f.show(QSize(500, 300)));
    const qsizetype before = f.sizes.size();
    QByteArray flood = "\x1b[?40h";
    for (int i = 0; i < 2000; ++i)
        flood += "\x1b[?3h\x1b[?3l";
    f.feed(flood + "\x1b[?3hlast");
    QCOMPARE(f.terminal.cols(), 132);
    const TerminalScreen &screen = f.terminal.screen();
    QCOMPARE(screen.lineText(screen.historySize()).trimmed(), QStringLiteral("last"));
    const QSizeF cell = f.view.cellSize();
    QVERIFY(TerminalView::kPadding.left() + 132 * cell.width() <=
            f.view.viewport()->width() - TerminalView::kPadding.right());
    const int rows = f.terminal.rows();
    QCOMPARE(f.sizes.mid(before),
             (QList<QList<int>>{{132, rows, int(132 * cell.width()), int(rows * cell.height())}}));
}

// Rows moved up on the screen as output scrolls, with only the rest painted, show what a
// whole paint of the same screen shows.
void TestTerminalView::scrolledOutputShowsAsAFreshPaint()
{
    Fixture f;
    QVERIFY(f.show(QSize(500, 300)));
    f.controller.select({3, 2}, {5, 4});
    // What the window shows against a fresh paint, pixel by pixel of the screen.
    auto differing = [&] {
        const QImage shown = f.shownViewport();
        const QImage fresh = f.freshViewport().convertToFormat(shown.format());
        if (shown.size() != fresh.size())
            return -1;
        int count = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                count += !near(shown.pixelColor(x, y), fresh.pixelColor(x, y));
        return count;
    };
    for (int step = 0; step < 6; ++step) {
        QByteArray lines;
        for (int i = 0; i < 3 + step; ++i)
            lines += "\x1b[3" + QByteArray::number((step + i) % 8) + ";4" +
                     QByteArray::number((step + 2 * i) % 8) + "mline " + QByteArray::number(step) +
                     '.' + QByteArray::number(i) + "\x1b[0m\r\n";
        f.feed(lines);
        QTRY_COMPARE(differing(), 0);
    }
}

void TestTerminalView::paintsColoursSelectionAndCursor()
{
    Fixture f;
    QVERIFY(f.show());
    const TerminalPalette &palette = f.view.palette();
    f.feed(
        "\x1b[41m  \x1b[0m MMMM\r\n\x1b[38;2;10;200;30;48;2;200;10;30m \x1b[0m\r\nselected\r\n$ ");
    f.controller.select({2, 0}, {2, 8});
    QImage image;
    // Repaints come on a timer; wait until the last line shows.
    QTRY_VERIFY(
        (image = f.picture(), near(image.pixelColor(f.centreOf(1, 0)), QColor(200, 10, 30))));
    QCOMPARE(image.pixelColor(2, 1), palette.background);              // the padding
    QCOMPARE(image.pixelColor(f.centreOf(0, 0)), palette.ansi[1]);     // SGR 41
    QCOMPARE(image.pixelColor(f.centreOf(5, 20)), palette.background); // an empty cell
    // "MMMM" is drawn in the foreground colour somewhere in its cells.
    const QRect text = f.view.cellRect(0, 3).united(f.view.cellRect(0, 6)).toRect();
    bool drawn = false;
    for (int y = text.top(); y <= text.bottom() && !drawn; ++y)
        for (int x = text.left(); x <= text.right() && !drawn; ++x)
            drawn = near(image.pixelColor(x, y), palette.foreground);
    QVERIFY(drawn);
    // The selection lies under "selected"; the block cursor after "$ ".
    QVERIFY(near(image.pixelColor(f.view.cellRect(2, 7).topLeft().toPoint() + QPoint(1, 1)),
                 over(palette.selection, palette.background)));
    QVERIFY(near(image.pixelColor(f.view.cellRect(3, 2).topLeft().toPoint() + QPoint(1, 1)),
                 over(palette.cursor, palette.background)));
}

void TestTerminalView::keysReachTheTerminal_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("sent");

    QTest::newRow("Tab stays in the terminal") << int(Qt::Key_Tab) << int(Qt::NoModifier) << "\t";
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "\x1b[Z";
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << int(Qt::ControlModifier) << "\x03";
    QTest::newRow("Up") << int(Qt::Key_Up) << int(Qt::NoModifier) << "\x1b[A";
    QTest::newRow("letter") << int(Qt::Key_Q) << int(Qt::NoModifier) << "q";
}

void TestTerminalView::keysReachTheTerminal()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, sent);
    Terminal terminal;
    TerminalController controller(terminal);
    QWidget window;
    auto *before = new QWidget(&window);
    before->setFocusPolicy(Qt::StrongFocus);
    auto *view = new TerminalView(terminal, controller, &window);
    auto *after = new QWidget(&window);
    after->setFocusPolicy(Qt::StrongFocus);
    QString out;
    terminal.onOutput = [&](const QString &text) { out += text; };
    window.resize(400, 300);
    view->resize(400, 300);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(view->hasFocus()); // the view takes the focus when shown
    QTest::keyClick(view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(out, sent);
    QVERIFY(view->hasFocus());
}

void TestTerminalView::rightClickCopiesOrPastes()
{
    Fixture f;
    QVERIFY(f.show());
    f.feed("first line\r\nsecond");
    f.controller.select({0, 0}, {0, 5});
    QGuiApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::mouseClick(f.view.viewport(), Qt::RightButton, {}, f.centreOf(3, 3));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first"));
    QVERIFY(!f.controller.hasSelection());
    QCOMPARE(f.sent, QString());
    // Without a selection the clipboard is pasted, bracketed when the application asked.
    f.feed("\x1b[?2004h");
    QTest::mouseClick(f.view.viewport(), Qt::RightButton, {}, f.centreOf(3, 3));
    QCOMPARE(f.sent, QStringLiteral("\x1b[200~first\x1b[201~"));
}

void TestTerminalView::dragWordAndLineSelection()
{
    Fixture f;
    QVERIFY(f.show());
    f.feed("ls -l /usr/share/doc\r\ntotal 42");
    QWidget *viewport = f.view.viewport();
    // A click alone selects nothing; a drag selects from the press to the cell under the pointer.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.centreOf(0, 1));
    QVERIFY(!f.controller.hasSelection());
    QTest::mousePress(viewport, Qt::LeftButton, {}, f.centreOf(0, 3));
    QTest::mouseMove(viewport, f.centreOf(1, 4));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.centreOf(1, 4));
    QCOMPARE(f.controller.selectedText(), QStringLiteral("-l /usr/share/doc\ntotal"));
    // A double click selects the word; a third click the line.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, f.centreOf(0, 9));
    QCOMPARE(f.controller.selectedText(), QStringLiteral("/usr/share/doc"));
    QTest::mousePress(viewport, Qt::LeftButton, {}, f.centreOf(0, 9));
    QCOMPARE(f.controller.selectedText(), QStringLiteral("ls -l /usr/share/doc"));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, f.centreOf(0, 9));
    QCOMPARE(f.sent, QString());
}

void TestTerminalView::mouseReportsUnlessShiftIsHeld()
{
    Fixture f;
    QVERIFY(f.show());
    f.feed("some text\x1b[?1000h\x1b[?1006h");
    QWidget *viewport = f.view.viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.centreOf(2, 3));
    QCOMPARE(f.sent, QStringLiteral("\x1b[<0;4;3M\x1b[<0;4;3m"));
    f.sent.clear();
    QTest::mouseClick(viewport, Qt::RightButton, {}, f.centreOf(0, 0));
    QCOMPARE(f.sent, QStringLiteral("\x1b[<2;1;1M\x1b[<2;1;1m"));
    // With Shift the mouse selects locally.
    f.sent.clear();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, f.centreOf(0, 0));
    QTest::mouseMove(viewport, f.centreOf(0, 3));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, f.centreOf(0, 3));
    QCOMPARE(f.sent, QString());
    QCOMPARE(f.controller.selectedText(), QStringLiteral("some"));
}

void TestTerminalView::scrollbackViewStaysWhereTheUserLooks()
{
    Fixture f;
    QVERIFY(f.show());
    QByteArray lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    f.feed(lines);
    QTRY_VERIFY(f.view.atBottom());
    const int history = f.terminal.screen().historySize();
    QCOMPARE(f.view.topLine(), history);
    // The wheel scrolls back; output then leaves the view on the same lines.
    QWheelEvent wheel(QPointF(50, 50), f.view.mapToGlobal(QPointF(50, 50)), QPoint(),
                      QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.view.viewport(), &wheel);
    QVERIFY(f.view.topLine() < history);
    const int top = f.view.topLine();
    const QString shown = f.terminal.screen().lineText(top);
    f.feed("more\r\nmore\r\n");
    QTRY_COMPARE(f.view.verticalScrollBar()->maximum(), history + 2);
    QCOMPARE(f.terminal.screen().lineText(f.view.topLine()), shown);
    // Typing goes back to the output.
    QTest::keyClick(&f.view, Qt::Key_A);
    QVERIFY(f.view.atBottom());
}

void TestTerminalView::repaintsAtMostSixtyTimesASecond()
{
    Fixture f;
    QVERIFY(f.show());
    EventCounter paints(QEvent::Paint);
    f.view.viewport()->installEventFilter(&paints);
    QElapsedTimer clock;
    clock.start();
    // Output in many small writes, each interpreted on its own event-loop turn.
    for (int i = 0; i < 300; ++i) {
        f.terminal.write("line " + QByteArray::number(i) + "\r\n");
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(paints.count > 0);
    QTRY_COMPARE(f.terminal.screen().lineText(f.view.topLine() + f.terminal.rows() - 2).trimmed(),
                 QStringLiteral("line 299"));
    const qint64 elapsed = clock.elapsed();
    // One repaint per 16 ms frame at most; a few more come from showing the window and from
    // the system (expose, the scroll bar). Painting per write would give hundreds.
    QVERIFY2(paints.count <= elapsed / 16 + 5,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(elapsed)));
}

// While output waits to be interpreted, a frame in two is painted: the time goes to the
// output, and the screen still moves on at 30 frames a second.
void TestTerminalView::floodRepaintsEveryOtherFrame()
{
    Fixture f;
    QVERIFY(f.show());
    EventCounter paints(QEvent::Paint);
    f.view.viewport()->installEventFilter(&paints);
    // Output keeps coming for the whole measure (more is written whenever little is left),
    // however fast the build interprets it, so that some always waits.
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += "flood line " + QByteArray::number(i) + "\r\n";
    f.terminal.setTimeBudget(std::chrono::milliseconds(2));
    f.terminal.write(flood);
    QElapsedTimer clock;
    clock.start();
    bool waited = true;
    while (clock.elapsed() < 800) {
        if (f.terminal.pendingBytes() < flood.size() / 2)
            f.terminal.write(flood);
        QCoreApplication::processEvents();
        waited = waited && f.terminal.pendingBytes() > 0;
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(waited, "the output was all interpreted before more came");
    QVERIFY2(paints.count > 3, qPrintable(QStringLiteral("%1 paints").arg(paints.count)));
    QVERIFY2(paints.count <= elapsed / 33 + 3,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(elapsed)));
}

// The scroll bar is drawn from the terminal's palette and current background, not the
// theme's: a groove of the screen's background (its foreground in reverse video) and a handle
// that stands out from it.
void TestTerminalView::scrollBarTakesTheScreensColours()
{
    Fixture f;
    QVERIFY(f.show());
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        lines += "line\r\n";
    f.feed(lines);
    const TerminalPalette &palette = f.view.palette();
    for (bool reverse : {false, true}) {
        if (reverse)
            f.feed("\x1b[?5h");
        QScrollBar *bar = f.view.verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        const QImage image = bar->grab().toImage();
        const QColor groove = reverse ? palette.foreground : palette.background;
        QVERIFY2(near(image.pixelColor(image.width() / 2, 2), groove),
                 qPrintable(image.pixelColor(image.width() / 2, 2).name()));
        QVERIFY(near(image.pixelColor(0, image.height() / 2), groove));
        // The handle: a stretch of the middle column unlike the groove, in its lower half
        // while the view follows the output.
        int handleRows = 0, lowest = 0;
        for (int y = 0; y < image.height(); ++y) {
            if (!near(image.pixelColor(image.width() / 2, y), groove)) {
                ++handleRows;
                lowest = y;
            }
        }
        QVERIFY2(handleRows >= 8, qPrintable(QString::number(handleRows)));
        QVERIFY(lowest > image.height() / 2);
    }
}

// The padding around the grid (left of the first column, right of the last, above the first
// row and below the last) takes the screen's current background, its foreground in reverse
// video, in what the window shows after the mode changes, not only in a fresh paint.
void TestTerminalView::paddingTakesTheScreensBackground()
{
    Fixture f;
    QVERIFY(f.show());
    f.feed("text\r\n\x1b[7minverse\x1b[0m\r\n");
    const TerminalPalette &palette = f.view.palette();
    const QSize area = f.view.viewport()->size();
    const QRect grid = f.view.cellRect(0, 0)
                           .united(f.view.cellRect(f.terminal.rows() - 1, f.terminal.cols() - 1))
                           .toAlignedRect();
    QVERIFY(grid.left() > 0 && grid.bottom() < area.height() - 1);
    // Pixels of the padding that are not the background, in the shown picture and a fresh one.
    auto wrong = [&](const QColor &background) {
        const QImage shown = f.shownViewport();
        const QImage fresh = f.freshViewport();
        if (shown.size() != fresh.size())
            return -1;
        int count = 0;
        for (const QImage &image : {shown, fresh}) {
            // Every pixel of the screen, placed at the view pixel it lies in.
            const qreal ratio = image.devicePixelRatio();
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const int viewX = int(std::floor(x / ratio));
                    const int viewY = int(std::floor(y / ratio));
                    const bool padding = viewX < grid.left() || viewX > grid.right() + 1 ||
                                         viewY < grid.top() || viewY > grid.bottom() + 1;
                    count += padding && !near(image.pixelColor(x, y), background);
                }
            }
        }
        return count;
    };
    for (const bool reverse : {false, true, false}) {
        f.feed(reverse ? "\x1b[?5h" : "\x1b[?5l");
        QTRY_COMPARE(f.terminal.reverseVideo(), reverse);
        const QColor background = reverse ? palette.foreground : palette.background;
        QTRY_COMPARE(wrong(background), 0);
        // An empty cell is of that background, a cell of SGR 7 of the other colour.
        const QImage image = f.picture();
        QVERIFY(near(image.pixelColor(f.centreOf(5, 5)), background));
        QVERIFY(near(image.pixelColor(f.view.cellRect(1, 0).topLeft().toPoint() + QPoint(1, 1)),
                     reverse ? palette.background : palette.foreground));
    }
}

// A screen of hundreds of cell colours is painted another way (through an image of the grid)
// than a screen of a few: its cells show their own colours, and a line of ordinary text,
// selected in part and with the cursor on it, looks the same either way.
void TestTerminalView::manyCellColoursPaintAsFewDo()
{
    const QByteArray line = "\x1b[31;44mHello\x1b[0m \x1b[1mbold \x1b[3mitalic\x1b[0m "
                            "\x1b[7m_gjq|\x1b[0m \x1b[48;5;28mWgMmi{}\x1b[0m end\r\n";
    auto colour = [](int i) { return QColor((i * 37) % 256, 255 - i % 256, (i * 11) % 256); };
    auto against = [](const QColor &c) {
        return QColor((c.red() + 128) % 256, (c.green() + 128) % 256, (c.blue() + 128) % 256);
    };
    constexpr int kColours = 400;
    QByteArray cells = "\r\n\r\n";
    for (int i = 0; i < kColours; ++i) {
        const QColor fg = colour(i), bg = against(fg);
        cells += QStringLiteral("\x1b[38;2;%1;%2;%3;48;2;%4;%5;%6m#")
                     .arg(fg.red())
                     .arg(fg.green())
                     .arg(fg.blue())
                     .arg(bg.red())
                     .arg(bg.green())
                     .arg(bg.blue())
                     .toLatin1();
    }
    Fixture few, many;
    QImage pictures[2];
    for (Fixture *f : {&few, &many}) {
        QVERIFY(f->show());
        f->feed(line + (f == &many ? cells : QByteArray()) + "\x1b[0m\x1b[1;11H");
        f->controller.select({0, 2}, {0, 8});
        QTRY_COMPARE(f->terminal.cursor(), QPoint(10, 0));
        pictures[f == &many] = f->picture();
    }

    const QImage &image = pictures[1];
    const int cols = many.terminal.cols();
    QVERIFY(kColours / cols + 3 < many.terminal.rows());
    for (int i = 0; i < kColours; ++i) {
        const QRect cell = many.view.cellRect(3 + i / cols, i % cols).toRect();
        const QColor fg = colour(i), bg = against(fg);
        QVERIFY2(near(image.pixelColor(cell.topLeft() + QPoint(1, 1)), bg),
                 qPrintable(QString::number(i)));
        QVERIFY(near(image.pixelColor(cell.topRight() + QPoint(-1, 1)), bg));
        // Some pixel of the glyph is mostly of the foreground, in every channel.
        auto towardsForeground = [&](const QColor &c) {
            auto part = [](int v, int from, int to) { return double(v - from) / (to - from); };
            return std::min({part(c.red(), bg.red(), fg.red()),
                             part(c.green(), bg.green(), fg.green()),
                             part(c.blue(), bg.blue(), fg.blue())}) >= 0.75;
        };
        bool inked = false;
        for (int y = cell.top() + 1; y < cell.bottom() && !inked; ++y)
            for (int x = cell.left() + 1; x < cell.right() && !inked; ++x)
                inked = towardsForeground(image.pixelColor(x, y));
        QVERIFY2(inked, qPrintable(QString::number(i)));
    }

    const QRect band = few.view.cellRect(0, 0).united(few.view.cellRect(0, cols - 1)).toRect();
    int differing = 0, worst = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor a = pictures[0].pixelColor(x, y), b = image.pixelColor(x, y);
            const int diff = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                       std::abs(a.blue() - b.blue())});
            worst = std::max(worst, diff);
            differing += diff > 2;
        }
    }
    QVERIFY2(differing == 0,
             qPrintable(QStringLiteral("%1 pixels differ, by up to %2").arg(differing).arg(worst)));
}

// A screen of more rows than are read on the painting thread alone (its rows are read over the
// thread pool) shows each row's own text and colours, as bands of a few rows, read on the
// painting thread, show them; with a few colours and with hundreds (the image of the grid).
void TestTerminalView::tallScreensPaintAsShortOnesDo()
{
    for (const bool many : {false, true}) {
        Fixture f;
        QVERIFY(f.show(QSize(500, 740)));
        const int rows = f.terminal.rows();
        QVERIFY(rows >= 40);
        auto number = [](int n) { return QByteArray::number(n); };
        // Each row: its number on a background of its own, words in a colour and bold, and,
        // with many colours, cells of a true colour each.
        QByteArray screen;
        for (int r = 0; r < rows; ++r) {
            screen += "\x1b[48;5;" + number(16 + r * 5) + "mrow " + number(r) + "\x1b[0m \x1b[1;3" +
                      number(r % 8) + "m" + QByteArray(1 + r % 30, char('A' + r % 26)) + "\x1b[0m";
            for (int c = 0; many && c < 8; ++c)
                screen += "\x1b[48;2;" + number(r * 6) + ";" + number(c * 30) + ";90m \x1b[0m";
            if (r + 1 < rows)
                screen += "\r\n";
        }
        f.feed(screen + "\x1b[3;3H");
        QCOMPARE(f.terminal.screen().lineText(f.view.topLine()).left(5), QStringLiteral("row 0"));
        const QImage whole = f.picture();
        const TerminalPalette &palette = f.view.palette();
        for (int r = 0; r < rows; ++r) {
            const QColor bg = palette.resolve(TerminalColor::indexed(16 + r * 5), false);
            QVERIFY2(
                near(whole.pixelColor(f.view.cellRect(r, 0).topLeft().toPoint() + QPoint(1, 1)),
                     bg),
                qPrintable(QString::number(r)));
        }
        int differing = 0;
        for (int first = 0; first < rows; first += 10) {
            const QRect band = f.view.cellRect(first, 0)
                                   .united(f.view.cellRect(std::min(first + 9, rows - 1), 0))
                                   .toAlignedRect();
            const QRect part(0, band.top(), whole.width(), band.height());
            const QImage image = inViewPixels(f.view.viewport()->grab(part).toImage());
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    differing += !near(image.pixelColor(x, y), whole.pixelColor(x, part.top() + y));
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    }
}

QTEST_MAIN(TestTerminalView)
#include "test_terminal_view.moc"
