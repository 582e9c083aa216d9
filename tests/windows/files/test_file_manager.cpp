// The file-transfer window's views over the session's file model: the file list's selection
// rules, type-ahead and columns, the location bar and create-folder dialog, the job list's
// rows, buttons and repaints, and the page against the stand-in core (both panes listed on
// connect, drops become jobs, closing the tab ends the session).
#include "../bridge/await_task.h"
#include "app/app.h"
#include "drawn_colours.h"
#include "file_transfer_window.h"
#include "generated_bridge.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/window/formatter.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/wake_lock.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/files/file_manager_page.h"
#include "windows/shared/tab_controller.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

using namespace kv;

namespace {

EntryPtr entry(const QString &name, int type = 4, qint64 size = 10)
{
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->path = QStringLiteral("/d/") + name;
    e->entryType = type;
    e->size = size;
    e->modifiedTime = 1'700'000'000;
    return e;
}

// A page without a connection whose pane shows the listing, in the given order.
void setListing(FileController &controller, const QString &path, QList<EntryPtr> entries)
{
    controller.directory()->path = path;
    controller.directory()->entries = std::move(entries);
    emit controller.directoryChanged();
}

QStringList selectedNames(FileController &controller)
{
    QStringList names;
    for (const EntryPtr &e : controller.selectedItems().items())
        names << e->name;
    names.sort();
    return names;
}

// The text a label draws: its markup read as the label reads it.
QString drawnText(const QLabel *label)
{
    const Qt::TextFormat format = label->textFormat();
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// The tooltip shown once the pointer has rested at pos of the view's viewport.
QString tipAt(QAbstractItemView *view, QPoint pos)
{
    QToolTip::hideText();
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000);
    QWidget *top = view->window();
    QTest::mouseMove(top->windowHandle(), view->viewport()->mapTo(top, pos));
    QString shown;
    (void)QTest::qWaitFor(
        [&shown] {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (widget->objectName() == u"qtooltip_label" && widget->isVisible())
                    shown = drawnText(static_cast<QLabel *>(widget));
            return !shown.isEmpty();
        },
        3000);
    return shown;
}

// Types text on the window, as its user would (Latin-1 text).
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

bool nearColour(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
           std::abs(a.blue() - b.blue()) <= 2;
}

FileManagerPage::Args offline()
{
    FileManagerPage::Args args;
    args.id = QStringLiteral("555");
    args.connect = false;
    return args;
}

// A page without a connection in the light or dark theme, shown at 1000 by 600.
std::unique_ptr<FileManagerPage> themedPage(WindowContext &context, bool dark)
{
    context.theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
    auto page = std::make_unique<FileManagerPage>(context, offline());
    context.theme().applyTo(page.get());
    page->resize(1000, 600);
    page->show();
    return page;
}

} // namespace

class TestFileManager : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(standinfixture::useHome(
            m_home.path(), R"({"remotes": {"700000003": {"platform": "Windows", "version": "1.4.0"}}})"));
    }

    // Shown: C:(drive) Docs zeta a.log b.txt B2.txt, positions 0 to 5.
    void selection_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("tapped");
        QTest::addColumn<QString>("modifier");
        QTest::addColumn<QList<int>>("after");
        QTest::newRow("click selects alone") << QList<int>{1, 3} << 4 << "" << QList<int>{4};
        QTest::newRow("click on a drive empties") << QList<int>{1} << 0 << "" << QList<int>{};
        QTest::newRow("ctrl adds") << QList<int>{1} << 4 << "ctrl" << QList<int>{1, 4};
        QTest::newRow("ctrl removes") << QList<int>{1, 4} << 4 << "ctrl" << QList<int>{1};
        QTest::newRow("ctrl on a drive changes nothing")
            << QList<int>{1} << 0 << "ctrl" << QList<int>{1};
        QTest::newRow("shift with none selects one")
            << QList<int>{} << 3 << "shift" << QList<int>{3};
        QTest::newRow("shift spans") << QList<int>{1} << 4 << "shift" << QList<int>{1, 2, 3, 4};
        QTest::newRow("shift back, drive left out")
            << QList<int>{2} << 0 << "shift" << QList<int>{1, 2};
        QTest::newRow("ctrl before shift") << QList<int>{1} << 4 << "both" << QList<int>{1, 4};
    }
    void selection()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, tapped);
        QFETCH(QString, modifier);
        QFETCH(QList<int>, after);
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        FileController &controller = page.ffi().fileModel().localController();
        const QList<EntryPtr> shown{entry("C:", 3), entry("Docs", 1), entry("zeta", 1),
                                    entry("a.log"),  entry("b.txt"),  entry("B2.txt")};
        setListing(controller, "/d", shown);
        for (int i : before)
            controller.selectedItems().add(shown[i]);
        FileListModel &model = page.localPane().model();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        Qt::KeyboardModifiers modifiers;
        if (modifier == u"ctrl" || modifier == u"both")
            modifiers |= Qt::ControlModifier;
        if (modifier == u"shift" || modifier == u"both")
            modifiers |= Qt::ShiftModifier;
        page.localPane().list().tapRow(tapped, modifiers);
        QSet<int> selected;
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.isSelected(i))
                selected << i;
        QCOMPARE(selected, QSet<int>(after.begin(), after.end()));
        QCOMPARE(resets.count(), 0);
        // Only the rows whose state flipped are reported.
        QSet<int> flipped, reported;
        for (int i = 0; i < model.rowCount(); ++i)
            if (before.contains(i) != after.contains(i))
                flipped << i;
        for (const QList<QVariant> &args : changes)
            for (int i = args[0].toModelIndex().row(); i <= args[1].toModelIndex().row(); ++i)
                reported << i;
        QCOMPARE(reported, flipped);
        // Send is active only for a selection with something besides drives.
        QCOMPARE(page.localPane().transferButton()->isEnabled(), !after.isEmpty());
    }

    // The search text filters case-sensitively; Select All takes the hidden entries too; the
    void transferButtonLooks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Send and Receive are drawn as the theme's filled buttons: the accent with white text
    // while something is selected (a selection of drives only keeps that look, though it does
    // not act), and, while nothing is, the theme's disabled fill with its text at 3:1 or
    // better on it (a control that does not act need not reach 4.5:1, but stays readable).
    void transferButtonLooks()
    {
        QFETCH(bool, dark);
        auto context = fileTransferWindow(9);
        const std::unique_ptr<FileManagerPage> shown = themedPage(*context, dark);
        FileManagerPage &page = *shown;
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const ThemeData &theme = themeOf(&page);
        QCOMPARE(theme.isDark, dark);
        FileModel &files = page.ffi().fileModel();
        const QList<EntryPtr> local{entry("C:", 3), entry("a.txt")};
        const QList<EntryPtr> remote{entry("b.txt")};
        setListing(files.localController(), "/d", local);
        setListing(files.remoteController(), "/d", remote);
        struct Case {
            const char *what;
            FileManagerView *pane;
            QList<EntryPtr> selected;
            bool acts;
            bool filled;
        };
        const QList<Case> cases{
            {"Send, nothing selected", &page.localPane(), {}, false, false},
            {"Send, a drive selected", &page.localPane(), {local[0]}, false, true},
            {"Send, a file selected", &page.localPane(), {local[1]}, true, true},
            {"Receive, nothing selected", &page.remotePane(), {}, false, false},
            {"Receive, a file selected", &page.remotePane(), {remote[0]}, true, true}};
        for (const Case &c : cases) {
            SelectedItems &selection = c.pane->controller().selectedItems();
            // As Select All picks them: drives too.
            selection.clear();
            selection.selectAll(c.selected);
            QWidget *button = c.pane->transferButton();
            QCOMPARE(button->isEnabled(), c.acts);
            const QImage picture = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect box(button->mapTo(&page, QPoint(0, 0)), button->size());
            // The corner pixel lies outside the rounded fill: what the button is drawn on.
            const QColor behind = viewPixel(picture, box.topLeft());
            const DrawnColours drawn =
                drawnColours(picture, pictureArea(picture, box.adjusted(6, 0, -6, 0)));
            const double ratio = contrastRatio(drawn.ink, drawn.ground);
            const QString seen =
                QStringLiteral("%1: %2 on %3 (%4:1) over %5")
                    .arg(QLatin1String(c.what), drawn.ink.name(), drawn.ground.name())
                    .arg(ratio, 0, 'f', 2)
                    .arg(behind.name());
            if (c.filled) {
                QVERIFY2(nearColour(drawn.ground, theme.filledButton), qPrintable(seen));
                QVERIFY2(nearColour(drawn.ink, Qt::white), qPrintable(seen));
                QVERIFY2(ratio >= 4.5, qPrintable(seen));
            } else {
                QVERIFY2(nearColour(drawn.ground, blendOver(theme.filledButtonDisabled, behind)),
                         qPrintable(seen));
                // A grey: nothing of the accent is left to read as a paler Send.
                QVERIFY2(drawn.ground.hsvSaturation() < 40, qPrintable(seen));
                QVERIFY2(ratio >= 3.0, qPrintable(seen));
            }
        }
    }

    // first tap is never a double click, a quick second one on the same row opens it.
    void filterSelectAllAndDoubleClick()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        FileController &controller = page.ffi().fileModel().localController();
        setListing(controller, "/d", {entry("C:", 3), entry("b.txt"), entry("B2.txt")});
        FileManagerView &pane = page.localPane();
        pane.onSearchText("B");
        QCOMPARE(pane.proxy().rowCount(), 1);
        controller.selectedItems().selectAll(controller.directory()->entries);
        QCOMPARE(controller.selectedItems().items().size(), 3);

        qint64 now = 1'000'000;
        pane.list().clock = [&now] { return now; };
        pane.list().doubleClickMs = 500;
        QSignalSpy opened(&pane.list(), &FileListView::opened);
        pane.list().tapRow(1, {});
        QCOMPARE(opened.count(), 0);
        now += 100;
        pane.list().tapRow(2, {});
        QCOMPARE(opened.count(), 0);
        QCOMPARE(selectedNames(controller), QStringList{"B2.txt"});
        now += 100;
        pane.list().tapRow(2, {});
        QCOMPARE(opened.count(), 1);
    }

    // Typing more narrows what is shown, deleting widens it again; a new order keeps the
    // filter (the rows shown are those holding the text, in the new order) and the
    // selection drawn on the entries that are selected.
    void filterAcrossTypingAndSorting()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        FileController &controller = page.ffi().fileModel().localController();
        setListing(controller, "/d",
                   {entry("C:", 3), entry("sub", 1), entry("b.txt", 4, 5), entry("B2.txt", 4, 50),
                    entry("ab.bin", 4, 30), entry("abc.txt", 4, 40), entry("zz", 4, 1)});
        FileManagerView &pane = page.localPane();
        const auto shown = [&pane] {
            QStringList names;
            for (const EntryPtr &e : pane.proxy().shownEntries())
                names << e->name;
            QStringList drawn; // what the rows hand to the view, in its order
            for (int row = 0; row < pane.proxy().rowCount(); ++row)
                drawn << pane.proxy().index(row, 0).data().toString();
            return drawn == names ? names : QStringList{"rows and entries differ"};
        };
        pane.onSearchText("b");
        QCOMPARE(shown(), (QStringList{"sub", "b.txt", "ab.bin", "abc.txt"}));
        pane.onSearchText("b.");
        QCOMPARE(shown(), (QStringList{"b.txt", "ab.bin"}));
        pane.onSearchText("b");
        QCOMPARE(shown(), (QStringList{"sub", "b.txt", "ab.bin", "abc.txt"}));

        const EntryPtr picked = controller.directory()->entries[4]; // ab.bin
        QCOMPARE(picked->name, QString("ab.bin"));
        controller.selectedItems().add(picked);
        pane.header().tapColumn(SortBy::size);
        QCOMPARE(shown(), (QStringList{"sub", "abc.txt", "ab.bin", "b.txt"}));
        pane.header().tapColumn(SortBy::size);
        QCOMPARE(shown(), (QStringList{"sub", "b.txt", "ab.bin", "abc.txt"}));
        FileListModel &model = pane.model();
        for (int row = 0; row < model.rowCount(); ++row)
            QCOMPARE(model.isSelected(row), model.entry(row) == picked);
        pane.onSearchText(QString());
        QCOMPARE(pane.proxy().rowCount(), 7);
        QCOMPARE(pane.proxy().mapToSource(pane.proxy().index(6, 0)).row(), 6);
    }

    // Rows lie one row height apart by their number: as a search narrows 200 rows to ten and
    // widens them again, each row is drawn where a point hits it, the scroll range fits the
    // rows, nothing is drawn below the last one, and End brings the last row into view.
    void rowsPlacedByNumber()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(1000, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        FileController &controller = page.ffi().fileModel().localController();
        QList<EntryPtr> entries;
        for (int i = 0; i < 200; ++i)
            entries << entry(QStringLiteral("file-%1").arg(i, 3, 10, QLatin1Char('0')));
        setListing(controller, "/d", entries);
        FileManagerView &pane = page.localPane();
        FileListView &list = pane.list();
        QScrollBar *bar = list.verticalScrollBar();
        const int height = FileRowDelegate::kRowHeight;
        QTRY_COMPARE(bar->maximum(), 200 * height - list.viewport()->height());
        bar->setValue(95 * height + 7);
        const QModelIndex hit = list.indexAt(QPoint(40, 10));
        QCOMPARE(hit.data().toString(), QStringLiteral("file-095"));
        QCOMPARE(list.visualRect(hit), QRect(0, -7, list.viewport()->width(), height));

        const QColor card = context->theme().data().cardBackground;
        const QColor ground = context->theme().data().pageBackground;
        pane.onSearchText(QStringLiteral("file-19"));
        QCOMPARE(pane.proxy().rowCount(), 10);
        QVERIFY(list.viewport()->height() > 11 * height);
        QTRY_COMPARE(bar->maximum(), 0);
        const QImage shown = list.viewport()->grab().toImage();
        const int x = list.viewport()->width() - 4;
        for (int row = 0; row < 10; ++row) {
            QCOMPARE(viewPixel(shown, QPoint(x, row * height + height / 2)), card);
            QCOMPARE(list.indexAt(QPoint(40, row * height + 5)).data().toString(),
                     QStringLiteral("file-19%1").arg(row));
        }
        QCOMPARE(viewPixel(shown, QPoint(x, 10 * height + 10)), ground);
        QVERIFY(!list.indexAt(QPoint(40, 10 * height + 10)).isValid());

        pane.onSearchText(QString());
        QTRY_COMPARE(bar->maximum(), 200 * height - list.viewport()->height());
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        const QRect last = list.visualRect(pane.proxy().index(199, 0));
        QCOMPARE(last.bottom(), list.viewport()->height() - 1);
    }

    void typeAhead()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        FileController &controller = page.ffi().fileModel().localController();
        setListing(controller, "/d",
                   {entry("apple"), entry("banana"), entry("bc.txt"), entry("Berry"),
                    entry("cherry")});
        FileListView &list = page.localPane().list();
        qint64 now = 1'000'000;
        list.clock = [&now] { return now; };
        auto typed = [&](const char *c, qint64 after) {
            now += after;
            list.typeAhead(QString::fromLatin1(c));
            const QStringList names = selectedNames(controller);
            return names.isEmpty() ? QString() : names.first();
        };
        QCOMPARE(typed("b", 0), QString("banana"));
        QCOMPARE(typed("b", 300), QString("bc.txt"));
        QCOMPARE(typed("b", 300), QString("Berry"));
        QCOMPARE(typed("b", 300), QString("banana")); // from the head again
        // b, a pause, c: names starting with c; b and c in time: names starting with bc.
        QCOMPARE(typed("c", 2000), QString("cherry"));
        QCOMPARE(typed("b", 2000), QString("banana"));
        QCOMPARE(typed("c", 100), QString("bc.txt"));
        QCOMPARE(typed("x", 100), QString());
    }

    // The columns scale with the window; a divider stops before the minimum; the headers
    // sort ascending first, then the reverse.
    void columnsAndHeader()
    {
        FileColumnWidths widths;
        widths.fitWindow(1000);
        QCOMPARE(widths.name, 115.0);
        QCOMPARE(widths.minimum, 115.0 / 3);
        widths.fitWindow(1250);
        QCOMPARE(widths.name, 143.75);
        QCOMPARE(widths.size, 143.75);
        QCOMPARE(widths.minimum, 115.0 / 3 * 1.25);
        double left = widths.name, right = widths.modified;
        FileColumnWidths::drag(left, right, 20, widths.minimum);
        QCOMPARE(left, 163.75);
        QCOMPARE(right, 123.75);
        FileColumnWidths::drag(left, right, right - widths.minimum, widths.minimum);
        QCOMPARE(left, 163.75);
        QCOMPARE(right, 123.75);

        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(1000, 600);
        page.show();
        FileController &controller = page.ffi().fileModel().localController();
        setListing(controller, "/d", {entry("a", 4, 1), entry("b", 4, 30), entry("c", 4, 20)});
        FileListHeader &header = page.localPane().header();
        header.tapColumn(header.columnAt(page.localPane().widths().name + 5));
        QCOMPARE(controller.sortBy(), SortBy::modified);
        header.tapColumn(SortBy::size);
        QCOMPARE(controller.sortBy(), SortBy::size);
        QVERIFY(controller.sortAscending());
        QCOMPARE(page.localPane().model().entry(0)->name, QString("b")); // largest first
        header.tapColumn(SortBy::size);
        QVERIFY(!controller.sortAscending());
        QCOMPARE(page.localPane().model().entry(0)->name, QString("a"));
        // The painted row holds the name within its 30 px.
        QCOMPARE(page.localPane().list().visualRect(page.localPane().proxy().index(1, 0)).height(),
                 FileRowDelegate::kRowHeight);
    }

    // At the window's usual widths a row shows its whole date, its size ends at the row's
    // right edge, and the name column takes the width left over.
    void cellsShowTheirData_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("width");
        QTest::newRow("1000") << 1000 << 1000;
        QTest::newRow("1300") << 1300 << 1300;
        // A window shown small and then enlarged, as a new window is sized after showing.
        QTest::newRow("640 to 1300") << 640 << 1300;
        QTest::newRow("1600 to 1000") << 1600 << 1000;
    }

    void cellsShowTheirData()
    {
        QFETCH(int, first);
        QFETCH(int, width);
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(first, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.resize(width, 600);
        QCoreApplication::processEvents();
        FileController &controller = page.ffi().fileModel().localController();
        auto dated = entry("report.pdf", 4, 912);
        dated->modifiedTime = 1'700'000'000 + 13 * 3600 + 48 * 60 + 48;
        setListing(controller, "/d", {dated});
        FileManagerView &pane = page.localPane();
        FileListView &list = pane.list();
        const FileColumnWidths &widths = pane.widths();
        const QFontMetricsF small(roleFont(list.font(), TextRole::bodySmall));
        QVERIFY2(small.horizontalAdvance(fileModifiedText(*dated).trimmed()) <= widths.modified,
                 qPrintable(QString::number(widths.modified)));

        QTRY_VERIFY(!list.visualRect(pane.proxy().index(0, 0)).isEmpty());
        const QImage image = list.viewport()->grab().toImage();
        const QRect row = list.visualRect(pane.proxy().index(0, 0));
        const QColor background = context->theme().data().cardBackground;
        int inkRight = -1;
        for (int x = row.right() - 1; x > widths.name + widths.modified && inkRight < 0; --x) {
            for (int y = row.top() + 4; y < row.bottom() - 4; ++y) {
                const QColor c = viewPixel(image, QPoint(x, y));
                if (std::abs(c.lightness() - background.lightness()) > 60) {
                    inkRight = x;
                    break;
                }
            }
        }
        QVERIFY2(inkRight > row.right() - 12,
                 qPrintable(QStringLiteral("%1 of %2").arg(inkRight).arg(row.right())));
        // What is left of the row after the size goes to the name.
        QVERIFY(widths.name + widths.modified + 80 >= list.viewport()->width() - 40);

        // The widest sizes of each unit are drawn whole: their ink spans the whole text.
        const QFontMetricsF sizeFont(roleFont(list.font(), TextRole::caption));
        const QList<qint64> sizes{1000, 1'048'565, 1'073'731'092};
        QList<EntryPtr> entries;
        for (qint64 size : sizes)
            entries.append(entry(QStringLiteral("f%1").arg(entries.size()), 4, size));
        setListing(controller, "/e", entries);
        QTRY_VERIFY(!list.visualRect(pane.proxy().index(2, 0)).isEmpty());
        const QImage sized = list.viewport()->grab().toImage();
        for (int at = 0; at < sizes.size(); ++at) {
            const QRect cell = list.visualRect(pane.proxy().index(at, 0));
            const QString text = readableFileSize(double(sizes[at]));
            int left = -1;
            int right = -1;
            for (int x = int(widths.name + widths.modified) + 4; x < cell.right(); ++x) {
                for (int y = cell.top() + 4; y < cell.bottom() - 4; ++y) {
                    if (std::abs(viewPixel(sized, QPoint(x, y)).lightness() -
                                 background.lightness()) > 60) {
                        left = left < 0 ? x : left;
                        right = x;
                        break;
                    }
                }
            }
            const double whole = sizeFont.tightBoundingRect(text).width();
            QVERIFY2(left >= 0 && std::abs((right - left + 1) - whole) <= 3,
                     qPrintable(QStringLiteral("%1: ink %2..%3, text %4 px")
                                    .arg(text)
                                    .arg(left)
                                    .arg(right)
                                    .arg(whole)));
        }
    }

    // Windows side: "This PC" at "/", drive parts below it; POSIX: "/" first; "a:b" is refused
    // by the create-folder dialog, and typing again removes the message.
    void locationBarAndCreateFolder()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(1000, 600);
        page.show();
        FileController &remote = page.ffi().fileModel().remoteController();
        remote.options()->isWindows = true;
        setListing(remote, "/", {entry("C:", 3)});
        FileManagerView &pane = page.remotePane();
        QCOMPARE(pane.breadcrumbs(), (QList<PathCrumb>{{"This PC", "/"}}));
        setListing(remote, "C:\\Users\\me", {});
        QCOMPARE(pane.breadcrumbs(), (QList<PathCrumb>{{"C:\\", "C:\\"},
                                                        {"Users", "C:\\Users"},
                                                        {"me", "C:\\Users\\me"}}));
        setListing(page.ffi().fileModel().localController(), "/home/me", {});
        QCOMPARE(page.localPane().breadcrumbs(),
                 (QList<PathCrumb>{{"/", "/"}, {"home", "/home"}, {"me", "/home/me"}}));

        // The location box switches to the path and back.
        pane.tapLocationBox();
        QCOMPARE(pane.locationStatus(), LocationStatus::pathLocation);
        QCOMPARE(pane.locationField()->text(), QString("C:\\Users\\me"));
        pane.tapLocationBox();
        QCOMPARE(pane.locationStatus(), LocationStatus::bread);

        pane.showCreateFolder();
        CustomAlertDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = page.findChild<CustomAlertDialog *>("createFolderDialog")));
        auto *field = dialog->findChild<QLineEdit *>("folderName");
        auto *error = dialog->findChild<QLabel *>("folderError");
        field->setText("a:b");
        dialog->findChild<QPushButton *>("ok")->click();
        QVERIFY(error->isVisibleTo(dialog));
        QCOMPARE(error->text(), QString("Invalid folder name"));
        field->setText("a:bc");
        QVERIFY(!error->isVisibleTo(dialog));
        dialog->findChild<QPushButton *>("cancel")->click();
        QTRY_VERIFY(!page.findChild<CustomAlertDialog *>("createFolderDialog"));
    }

    // The search button's inactive cross while a path is typed reads at 3:1 on its button,
    // in the theme it was opened in and after a change of theme; and after the change the
    // path trail shows the deepest folder again.
    void locationBarAcrossThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light, then dark") << false;
        QTest::newRow("dark, then light") << true;
    }
    void locationBarAcrossThemes()
    {
        QFETCH(bool, dark);
        auto context = fileTransferWindow(9);
        const std::unique_ptr<FileManagerPage> shown = themedPage(*context, dark);
        FileManagerPage &page = *shown;
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        FileController &local = page.ffi().fileModel().localController();
        QString deep;
        for (int i = 0; i < 12; ++i)
            deep += QStringLiteral("/folder-with-a-long-name-%1").arg(i);
        setListing(local, deep, {});
        FileManagerView &pane = page.localPane();
        // The last crumb lies within the strip's view.
        const auto deepestShown = [&pane] {
            QPushButton *last = nullptr;
            for (QPushButton *crumb : pane.findChildren<QPushButton *>(QStringLiteral("crumb")))
                if (!last || crumb->x() > last->x())
                    last = crumb;
            if (!last || last->text() != u"folder-with-a-long-name-11")
                return false;
            QWidget *view = last->parentWidget()->parentWidget();
            return view->rect().contains(QRect(last->mapTo(view, QPoint(0, 0)), last->size()));
        };
        QTRY_VERIFY(deepestShown());

        const auto crossContrast = [&page, &pane] {
            // (the icon it replaced goes on the loop)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            auto *button = pane.findChild<QWidget *>(QStringLiteral("Search"));
            const QImage picture = page.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect box(button->mapTo(&page, QPoint(0, 0)), button->size());
            const DrawnColours drawn = drawnColours(picture, box.adjusted(2, 2, -2, -2));
            return contrastRatio(drawn.ink, drawn.ground);
        };
        pane.tapLocationBox();
        QCOMPARE(pane.locationStatus(), LocationStatus::pathLocation);
        QVERIFY2(crossContrast() >= 3.0, qPrintable(QString::number(crossContrast())));
        context->theme().applyMode(dark ? ThemeMode::light : ThemeMode::dark);
        context->theme().applyTo(&page);
        QCOMPARE(themeOf(&page).isDark, !dark);
        QVERIFY2(crossContrast() >= 3.0, qPrintable(QString::number(crossContrast())));

        pane.tapLocationBox();
        QCOMPARE(pane.locationStatus(), LocationStatus::bread);
        QTRY_VERIFY(deepestShown());
        // The theme changes as a change in the main window reaches this window. The new
        // crumbs are laid out from the trail's start: the check waits until the trail is
        // scrolled to its end again, not only until the old crumbs' places hold the new.
        context->setRootWidget(&page);
        QCoro::waitFor(context->theme().changeDarkMode(dark ? ThemeMode::dark : ThemeMode::light));
        QCOMPARE(themeOf(&page).isDark, dark);
        QScrollBar *bar = pane.breadcrumbArea()->horizontalScrollBar();
        QTRY_VERIFY2(bar->maximum() > 0 && bar->value() == bar->maximum() && deepestShown(),
                     qPrintable(QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum())));
    }

    // A window closed while a path is being typed goes without a crash (the field's focus
    // leaves as the window goes).
    void closedWhileAPathIsTyped()
    {
        auto context = fileTransferWindow(9);
        auto page = std::make_unique<FileManagerPage>(*context, offline());
        page->resize(1000, 600);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        page->activateWindow();
        FileManagerView &pane = page->localPane();
        pane.tapLocationBox();
        QTRY_VERIFY(pane.locationField()->hasFocus());
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // A peer's names are drawn as they are: no markup in tooltips, no shortcut mark in the
    // breadcrumbs.
    void peerNamesDrawnPlain()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(1200, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QString name = QStringLiteral("<b>big</b> &amp; <i>x</i>");
        FileController &remote = page.ffi().fileModel().remoteController();
        setListing(remote, QStringLiteral("/srv/a&b"), {entry(name)});
        FileListView &list = page.remotePane().list();
        const QRect row = list.visualRect(page.remotePane().proxy().index(0, 0));
        QCOMPARE(tipAt(&list, row.topLeft() + QPoint(4, row.height() / 2)), name);
        QToolTip::hideText();

        QList<QPushButton *> crumbs;
        for (QPushButton *button : page.remotePane().findChildren<QPushButton *>("crumb"))
            crumbs << button;
        QVERIFY(!crumbs.isEmpty());
        const QStringList shown = [&] {
            QStringList texts;
            for (QPushButton *crumb : crumbs)
                texts << QAccessible::queryAccessibleInterface(crumb)->text(QAccessible::Name);
            return texts;
        }();
        QVERIFY2(shown.contains(QStringLiteral("a&b")), qPrintable(shown.join(u'|')));

        JobController &jobs = page.ffi().fileModel().jobController();
        Entry job = *entry(name);
        job.path = QStringLiteral("/srv/") + name;
        jobs.addTransferJob(job, true);
        JobListView &jobList = page.jobList();
        const QRect card = jobList.visualRect(page.jobs().index(0));
        QCOMPARE(tipAt(&jobList, card.topLeft() + QPoint(30, 12)), job.path);
        QToolTip::hideText();
    }

    // A typed path that cannot be opened is said so and the bar returns to the folder the
    // list shows; Escape drops what was typed.
    void locationBarFailure()
    {
        auto context = fileTransferWindow(9);
        QWidget root;
        root.resize(1000, 600);
        context->setRootWidget(&root);
        FileManagerPage page(*context, offline());
        page.setParent(&root);
        page.resize(1000, 600);
        page.show();
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        FileController &local = page.ffi().fileModel().localController();
        const QString shown = m_home.path();
        QVERIFY(QCoro::waitFor(local.tryOpenDirectory(shown)));
        FileManagerView &pane = page.localPane();
        QLineEdit *field = pane.locationField();
        const QString missing = m_home.filePath(QStringLiteral("no/such/folder"));

        pane.tapLocationBox();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        typeInto(root.windowHandle(), missing);
        QCOMPARE(field->text(), missing);
        QTest::keyClick(root.windowHandle(), Qt::Key_Return);
        QTRY_COMPARE(pane.locationStatus(), LocationStatus::bread);
        QCOMPARE(local.directory()->path, shown);
        QLabel *toast = root.findChild<QLabel *>("kvToast");
        QVERIFY(toast);
        QVERIFY2(toast->text().contains(missing), qPrintable(toast->text()));

        pane.tapLocationBox();
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), shown);
        field->selectAll();
        typeInto(root.windowHandle(), QStringLiteral("/etc"));
        QTest::keyClick(root.windowHandle(), Qt::Key_Escape);
        QCOMPARE(pane.locationStatus(), LocationStatus::bread);
        pane.tapLocationBox();
        QCOMPARE(field->text(), shown);
        QCOMPARE(local.directory()->path, shown);
    }

    // A progress burst changes its own row only and is painted at most twice; Delete
    // removes the row and cancels the job; a loaded last job resumes.
    void jobList()
    {
        auto context = fileTransferWindow(9);
        FileManagerPage page(*context, offline());
        page.resize(1200, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        JobController &jobs = page.ffi().fileModel().jobController();
        JobListModel &model = page.jobs();
        // Paints still queued are drawn now, without waiting for time to pass.
        const auto drawQueued = [] {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        };
        drawQueued();
        const int paintsShown = page.jobList().paintCount();
        QList<qint64> ids;
        for (const char *name : {"one", "two", "three"})
            ids << jobs.addTransferJob(*entry(name, 4, 1000), false);
        QCOMPARE(model.rowCount(), 3);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QTRY_VERIFY(page.jobList().paintCount() > paintsShown); // the three cards drawn
        drawQueued();
        const int paintsBefore = page.jobList().paintCount();
        for (int i = 1; i <= 100; ++i)
            jobs.tryUpdateJobProgress({{"id", QString::number(ids[1])},
                                       {"file_num", "0"},
                                       {"speed", "1.0"},
                                       {"finished_size", QString::number(i * 10)}});
        QCOMPARE(changes.count(), 100);
        for (const QList<QVariant> &args : changes)
            QCOMPARE(args[0].toModelIndex().row(), 1);
        QTRY_VERIFY(page.jobList().paintCount() > paintsBefore);
        drawQueued();
        QVERIFY(page.jobList().paintCount() - paintsBefore <= 2);

        const qint64 seq = standinfixture::lastCallSeq();
        page.jobList().pressDelete(0);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.job(0)->id, ids[1]);
        QCOMPARE(resets.count(), 0);
        QTRY_COMPARE(standinfixture::callsOf("sessionCancelJob", seq), 1);

        const QJsonObject record{{"remote", "/peer/big.iso"}, {"to", "/home/me/big.iso"},
                                 {"show_hidden", false}, {"file_num", 2}, {"is_remote", true}};
        jobs.loadLastJob({{"name", "load_last_job"},
                          {"value", QString::fromUtf8(QJsonDocument(record).toJson())}});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.job(2)->state, JobState::paused);
        QVERIFY(!JobCardDelegate::showsProgress(*model.job(2)));
        page.jobList().pressResume(2);
        QCOMPARE(model.job(2)->state, JobState::inProgress);
        QVERIFY(JobCardDelegate::showsProgress(*model.job(2)));
        QTRY_COMPARE(standinfixture::callsOf("sessionResumeJob", seq), 1);
    }

    // Against the stand-in: both panes list on connect and "Connecting..." goes; three
    // dropped files become three jobs in the drop order and a folder goes as a folder, a
    // drop on the local pane none; closing the tab closes the session and its entry.
    void pageAgainstStandin()
    {
        auto context = fileTransferWindow(3);
        DebugLogCapture log;
        const qint64 seq = standinfixture::lastCallSeq();
        auto *tabs = new FileManagerTabPage(*context, {{"id", "123456789"}});
        auto *page = qobject_cast<FileManagerPage *>(tabs->tabController().widget("123456789"));
        QVERIFY(page);
        FileModel &model = page->ffi().fileModel();
        model.timings.openDelay = std::chrono::milliseconds(0);
        model.timings.homeFallbackDelay = std::chrono::milliseconds(0);
        tabs->resize(1200, 700);
        tabs->show();
        QTRY_VERIFY_WITH_TIMEOUT(!model.remoteController().directory()->path.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.localController().directory()->path.isEmpty(), 10000);
        QVERIFY(log.contains("File manager page init success with id 123456789"));
        QCOMPARE(context->registry().find<FFI>("ft_123456789"), &page->ffi());
        const QString holder = page->ffi().sessionId().toString(QUuid::WithoutBraces);
        QVERIFY(WakeLock::instance().holds(holder));
        // Connected: no dialog left, and the job list draws its empty card at its top.
        QTRY_VERIFY_WITH_TIMEOUT(page->ffi().dialogManager().tags().isEmpty(), 10000);
        QVERIFY(page->connectingTag().isEmpty());
        const QImage jobs = page->jobList().grab().toImage();
        QCOMPARE(jobs.pixelColor(jobs.width() / 2, 8), context->theme().data().cardBackground);
        QVERIFY(jobs.pixelColor(jobs.width() / 2, jobs.height() - 4) !=
                context->theme().data().cardBackground);

        QTemporaryDir dir;
        for (const char *name : {"one.txt", "two.txt", "three.txt"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("data");
        }
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        page->handleDragDone({dir.filePath("one.txt")}, true);
        page->handleDragDone({dir.filePath("one.txt"), dir.filePath("missing.txt")}, false);
        QCOMPARE(page->jobs().rowCount(), 0);
        page->handleDragDone({dir.filePath("three.txt"), dir.filePath("one.txt"),
                              dir.filePath("two.txt"), dir.filePath("folder")},
                             false);
        QTRY_COMPARE(page->jobs().rowCount(), 4);
        QStringList names;
        for (int i = 0; i < 4; ++i)
            names << page->jobs().job(i)->jobName.section(u'/', -1);
        QCOMPARE(names, (QStringList{"three.txt", "one.txt", "two.txt", "folder"}));
        QTRY_COMPARE(standinfixture::callsOf("sessionSendFiles", seq), 4);
        const QList<QJsonObject> sends = standinfixture::argsOf("sessionSendFiles", seq);
        QCOMPARE(sends.last().value("isDir").toBool(), true);
        QCOMPARE(sends.first().value("isDir").toBool(), false);
        const QString remoteDir = model.remoteController().directory()->path;
        QCOMPARE(sends.first().value("to").toString(), remoteDir + "/three.txt");

        // A second call for the open peer keeps one tab.
        QCoro::waitFor(tabs->handleMethod(0, "new_file_transfer", R"({"id":"123456789"})"));
        QCOMPARE(tabs->tabController().length(), 1);

        // The session closes, then the wake lock goes, then the registry entry: the lock
        // outlives the page and goes once the core has closed the session.
        bool heldAtPageEnd = false;
        connect(page, &QObject::destroyed, this,
                [&] { heldAtPageEnd = WakeLock::instance().holds(holder); });
        int released = 0;
        qint64 closesAtRelease = -1;
        bool entryAtRelease = false;
        WakeLock::instance().setSwitch([&](bool awake) {
            if (awake)
                return;
            ++released;
            closesAtRelease = standinfixture::callsOf("sessionClose", seq);
            entryAtRelease = context->registry().find<FFI>("ft_123456789") != nullptr;
        });
        const auto noSwitch = qScopeGuard([] { WakeLock::instance().setSwitch({}); });
        tabs->tabController().state().tabs[0].onCloseButton();
        QTRY_VERIFY_WITH_TIMEOUT(!context->registry().find<FFI>("ft_123456789"), 10000);
        QVERIFY(standinfixture::callsOf("sessionClose", seq) >= 1);
        QVERIFY(!WakeLock::instance().holds(holder));
        QVERIFY(heldAtPageEnd);
        // This page was the lock's only holder: its release let the display sleep.
        QVERIFY(!WakeLock::instance().isHeld());
        QCOMPARE(released, 1);
        QVERIFY(closesAtRelease >= 1);
        QVERIFY(entryAtRelease);
        // The last tab gone: the window asks to close.
        QVERIFY(static_cast<RecordingWindowManager &>(context->windowManager()).calls.contains(
            "close"));
        delete tabs;
    }

    // A Windows peer: "/" is "This PC", the root menu lists the peer's drives, and picking
    // one opens its root.
    void windowsPeerDrives()
    {
        auto context = fileTransferWindow(6);
        auto *tabs = new FileManagerTabPage(*context, {{"id", "700000003"}});
        auto *page = qobject_cast<FileManagerPage *>(tabs->tabController().widget("700000003"));
        FileController &remote = page->ffi().fileModel().remoteController();
        page->ffi().fileModel().timings.openDelay = std::chrono::milliseconds(0);
        page->ffi().fileModel().timings.homeFallbackDelay = std::chrono::milliseconds(0);
        tabs->resize(1200, 700);
        tabs->show();
        QTRY_VERIFY_WITH_TIMEOUT(!remote.directory()->path.isEmpty(), 10000);
        QVERIFY(remote.options()->isWindows);
        testing::await(remote.openDirectory("/"));
        QCOMPARE(page->remotePane().breadcrumbs(), (QList<PathCrumb>{{"This PC", "/"}}));
        const QList<PathCrumb> drives = testing::await(page->remotePane().rootMenuDrives());
        QCOMPARE(drives, (QList<PathCrumb>{{"C:", "C:\\"}}));
        // The "Waiting" dialog of the read is gone again.
        QVERIFY(page->ffi().dialogManager().tags().isEmpty());
        testing::await(remote.openDirectory(drives.first().path));
        QCOMPARE(remote.directory()->path, QString("C:\\"));
        QCOMPARE(page->remotePane().breadcrumbs().first().text, QString("C:\\"));

        // The root menu draws a drive's name from the peer as it is, never as markup: the
        // menu's read of "/" is answered with such a name before the stand-in's own answer.
        startTask(page->remotePane().showRootMenu(), QStringLiteral("root menu: "));
        QVERIFY(page->ffi().fileModel().fileFetcher().hasPendingRead("/"));
        const QString name = QStringLiteral("<b>D</b>:&x");
        const QJsonObject drive{
            {"entry_type", 3}, {"name", name}, {"size", 0}, {"modified_time", 0}};
        const QJsonObject listing{{"id", 0}, {"path", "/"}, {"entries", QJsonArray{drive}}};
        page->ffi().fileModel().receiveFileDir(
            {{"name", "file_dir"},
             {"is_local", "false"},
             {"value", QString::fromUtf8(QJsonDocument(listing).toJson(QJsonDocument::Compact))}});
        const auto drawnDriveNames = [] {
            QStringList names;
            for (QWidget *widget : QApplication::allWidgets()) {
                if (widget->objectName() == u"rootMenuLabel" && widget->isVisible())
                    names << drawnText(static_cast<QLabel *>(widget));
            }
            return names;
        };
        QTRY_VERIFY(drawnDriveNames().contains(name));
        delete tabs;
        QTRY_VERIFY_WITH_TIMEOUT(!context->registry().find<FFI>("ft_700000003"), 10000);
    }

    // Closed while "Connecting..." is shown: the session closes and its entry goes.
    void closeWhileConnecting()
    {
        auto context = fileTransferWindow(5);
        const qint64 seq = standinfixture::lastCallSeq();
        auto *tabs = new FileManagerTabPage(*context, {{"id", "123456789"}});
        auto *page = qobject_cast<FileManagerPage *>(tabs->tabController().widget("123456789"));
        page->ffi().fileModel().timings.openDelay = std::chrono::milliseconds(0);
        page->ffi().fileModel().timings.homeFallbackDelay = std::chrono::milliseconds(0);
        tabs->resize(1000, 600);
        tabs->show();
        QVERIFY(context->registry().find<FFI>("ft_123456789"));
        tabs->tabController().closeBy(QStringLiteral("123456789"));
        QTRY_VERIFY_WITH_TIMEOUT(!context->registry().find<FFI>("ft_123456789"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(standinfixture::callsOf("sessionClose", seq) >= 1, 10000);
        delete tabs;
    }
};

QTEST_MAIN(TestFileManager)
#include "test_file_manager.moc"
