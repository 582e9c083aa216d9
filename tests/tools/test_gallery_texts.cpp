// A pass over every view of the gallery, light and dark: each text is drawn at a size of the
// type scale and legible on what it is drawn on. The roles of the scale keep their sizes: a
// text of each role is drawn exactly as high as the role's size draws it.
#include "app/process_setup.h"
#include "gallery.h"
#include "gallery_rows.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/controls/text_format.h"
#include "windows/shared/small_controls.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <optional>

using namespace kv;

namespace {

// The rows of the area that hold ink: pixels well apart from the background.
int inkHeight(const QImage &picture, const QRect &area, const QColor &background)
{
    int top = -1;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (contrastRatio(QColor(row[x]), background) > 1.5) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// How high the text's ink is when drawn on one line in the font at a pixel size, in the
// pen's colour on the background, its top `fraction` of a pixel below a pixel's edge (as the
// text measured against it lies).
int referenceInkHeight(const QString &text, QFont font, int pixelSize, qreal fraction = 0,
                       const QColor &pen = Qt::black, const QColor &background = Qt::white)
{
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(pen);
    painter.drawText(QPointF(4, 4 + fraction + metrics.ascent()), text);
    painter.end();
    return inkHeight(image, image.rect(), background);
}

} // namespace

class TestGalleryTexts : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;

private slots:
    void initTestCase()
    {
        gallery::useGalleryHome(m_home.path());
        // The program's process set-up: its font policy is part of what is measured.
        setUpProcess(*qApp);
        m_context = gallery::startWindow();
        QVERIFY(m_context);
        QVERIFY(!gallery::entries().isEmpty());
    }

    void cleanupTestCase()
    {
        m_context.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void everyText_data() { gallery::addEntryRows(); }

    // Every text a view draws: on the type scale, and at 4.5:1 (3:1 from 18 px) against
    // the colour around it in the picture of the window.
    void everyText()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const gallery::Entry *entry = gallery::entryNamed(name);
        QVERIFY(entry);
        const ThemeMode mode = dark ? ThemeMode::dark : ThemeMode::light;
        std::unique_ptr<QWidget> root = gallery::showEntry(*m_context, *entry, mode, mode);
        const QStringList findings = gallery::checkTexts(root.get());
        m_context->setRootWidget(nullptr);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(QStringLiteral("\n"))));
    }

    void links_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switched");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("switched to light") << false << true;
        QTest::newRow("switched to dark") << true << true;
    }

    // A link in a label that shows rich text takes the theme's link colour, legible on the
    // page (the toolkit's own blue reads at 2:1 on the dark page), also in a window that
    // changed its theme after the label was built.
    void links()
    {
        QFETCH(bool, dark);
        QFETCH(bool, switched);
        const gallery::Entry entry{
            QStringLiteral("link"), QSize(300, 60), [](WindowContext &, QWidget *parent) {
                auto *label = new QLabel(parent);
                setOwnRichText(label,
                               QStringLiteral("<a href=\"https://example.com\">A link here</a>"));
                return label;
            }};
        const ThemeMode shown = dark ? ThemeMode::dark : ThemeMode::light;
        const ThemeMode built = switched ? (dark ? ThemeMode::light : ThemeMode::dark) : shown;
        std::unique_ptr<QWidget> root = gallery::showEntry(*m_context, entry, built, shown);
        auto *label = root->findChild<QLabel *>();
        QVERIFY(label);
        const QImage picture = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const gallery::Ink ink =
            gallery::inkOf(picture, QRect(label->mapTo(root.get(), QPoint(0, 0)), label->size()));
        m_context->setRootWidget(nullptr);
        const ThemeData &theme = dark ? ThemeData::dark() : ThemeData::light();
        QCOMPARE(ink.background, theme.pageBackground);
        QCOMPARE(ink.ink, theme.link);
        QVERIFY2(ink.ratio >= 4.5, qPrintable(QString::number(ink.ratio)));
    }

    void roleSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        // The sizes the theme gives its roles, each seen in a label that shows it.
        QTest::newRow("dialog title") << "dialog_login"
                                      << "Login" << 19;
        QTest::newRow("message box title") << "dialog_msgbox_info"
                                           << "Prompt" << 21;
        QTest::newRow("page headline") << "install_page"
                                       << "Installation" << 28;
        QTest::newRow("body") << "install_page"
                              << "Create desktop icon" << 14;
        QTest::newRow("small body") << "port-forward-rules"
                                    << "Local Port" << 12;
        QTest::newRow("identifier") << "home_page"
                                    << "#ownIdField" << 22;
        // Texts that views paint themselves, each at the size of its role.
        QTest::newRow("peer card title") << "peer_tabs_list"
                                         << "123 456 789" << 14;
        QTest::newRow("peer card subtitle") << "peer_tabs_list"
                                            << "bob@studio-mac" << 11;
        QTest::newRow("peer tile subtitle") << "peer_tabs_grid"
                                            << "bob@studio-mac" << 12;
        QTest::newRow("file date") << "file-manager-page"
                                   << "2025-12-05 05:46:40" << 12;
        QTest::newRow("file size") << "file-manager-page"
                                   << "912.00 B" << 11;
        QTest::newRow("job status") << "file-manager-page"
                                    << "0/0 files, 70.00 MB" << 12;
        QTest::newRow("empty job list") << "file-manager-empty"
                                        << "No transfers in progress" << 16;
        QTest::newRow("file log detail") << "cm-file-log"
                                         << "Total 3.00 MB" << 12;
        QTest::newRow("chat time") << "chat-page"
                                   << "9:05" << 11;
        QTest::newRow("wide button") << "small-controls"
                                     << "Install" << 19;
    }

    // A text of each role is drawn as high as its role's size draws the same text, in a
    // label or field or painted by a view itself.
    void roleSizes()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        const gallery::Entry *entry = gallery::entryNamed(name);
        QVERIFY(entry);
        std::unique_ptr<QWidget> root =
            gallery::showEntry(*m_context, *entry, ThemeMode::light, ThemeMode::light);
        QWidget *shown = nullptr;
        for (QWidget *view : root->findChildren<QWidget *>()) {
            const auto *label = qobject_cast<QLabel *>(view);
            const auto *field = qobject_cast<QLineEdit *>(view);
            // "#name": the view of that name; else the label or field showing the text.
            const bool named = text.startsWith(u'#') && view->objectName() == text.mid(1);
            if (view->isVisible() &&
                (named || (label && label->text() == text) || (field && field->text() == text)))
                shown = view;
        }
        const QImage picture = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!shown) {
            // A text a view paints itself: measured in the box it is drawn in.
            std::optional<gallery::PaintedText> found;
            QStringList seen;
            for (const gallery::PaintedText &painted : gallery::paintedTexts(root.get())) {
                if (painted.text == text && !found)
                    found = painted;
                seen << painted.text;
            }
            m_context->setRootWidget(nullptr);
            QVERIFY2(found, qPrintable(text + QStringLiteral(" not among: ") + seen.join(u'|')));
            const QRect area = found->box.toAlignedRect().intersected(picture.rect());
            const gallery::Ink ink = gallery::inkOf(picture, area);
            const qreal top = found->box.top();
            QCOMPARE(inkHeight(picture, area, ink.background),
                     referenceInkHeight(text, found->font, pixels, top - std::floor(top),
                                        found->pen, ink.background));
            return;
        }
        const auto *field = qobject_cast<QLineEdit *>(shown);
        // The part of the view not covered by others, inside its margins and clear of
        // rounded corners at its sides.
        const int inset = field ? 3 : 0; // a field's text stands clear of its edges
        const QRect inside = shown->contentsRect().adjusted(3, inset, -3, -inset);
        const QRect area = shown->visibleRegion().intersected(inside).boundingRect().translated(
            shown->mapTo(root.get(), QPoint(0, 0)));
        const gallery::Ink ink = gallery::inkOf(picture, area);
        const int drawn = inkHeight(picture, area, ink.background);
        m_context->setRootWidget(nullptr);
        const QString drawnText = field ? field->text() : text;
        QCOMPARE(drawn, referenceInkHeight(drawnText, shown->font(), pixels));
    }

    void fittedTitleSteps_data()
    {
        QTest::addColumn<int>("width");
        for (int width = 150; width <= 240; width += 3)
            QTest::addRow("%d px", width) << width;
    }

    // Where it is narrow, the connection card's title steps down the type scale's sizes
    // (16, 15, 14, 12), never to a size between them.
    void fittedTitleSteps()
    {
        QFETCH(int, width);
        const QString text = QStringLiteral("Control Remote Desktop");
        const gallery::Entry entry{QStringLiteral("fitted title"), QSize(width, 40),
                                   [text](WindowContext &, QWidget *parent) {
                                       return new FitLabel(text, 16, 12, parent);
                                   }};
        std::unique_ptr<QWidget> root =
            gallery::showEntry(*m_context, entry, ThemeMode::light, ThemeMode::light);
        auto *title = root->findChild<FitLabel *>();
        QVERIFY(title);
        const QStringList findings = gallery::checkTexts(root.get());
        const QImage picture = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area = QRect(title->mapTo(root.get(), QPoint(0, 0)), title->size());
        const gallery::Ink ink = gallery::inkOf(picture, area);
        const int drawn = inkHeight(picture, area, ink.background);
        const QFont font = title->font();
        m_context->setRootWidget(nullptr);
        QVERIFY2(findings.isEmpty(), qPrintable(findings.join(u'\n')));
        QList<int> steps;
        for (int pixels : {16, 15, 14, 12})
            steps << referenceInkHeight(text, font, pixels);
        QVERIFY2(steps.contains(drawn), qPrintable(QString::number(drawn)));
    }
};

QTEST_MAIN(TestGalleryTexts)
#include "test_gallery_texts.moc"
