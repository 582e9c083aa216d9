// A pass over every view of the gallery, light and dark: each text is drawn at a size of the
// type scale and legible on what it is drawn on. The roles of the scale keep their sizes: a
// text of each role is drawn exactly as high as the role's size draws it.
#include "common/theme.h"
#include "gallery.h"
#include "process_setup.h"
#include "window_context.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

using namespace kv;

namespace {

const gallery::Entry *entryNamed(const QString &name)
{
    for (const gallery::Entry &entry : gallery::entries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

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

// How high the text's ink is when drawn on one line in the font at a pixel size.
int referenceInkHeight(const QString &text, QFont font, int pixelSize)
{
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + 8, metrics.height() + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(4, 4 + metrics.ascent(), text);
    painter.end();
    return inkHeight(image, image.rect(), Qt::white);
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

    void everyText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        for (const gallery::Entry &entry : gallery::entries()) {
            QTest::addRow("%s light", qPrintable(entry.name)) << entry.name << false;
            QTest::addRow("%s dark", qPrintable(entry.name)) << entry.name << true;
        }
    }

    // Every text a view draws: on the type scale, and at 4.5:1 (3:1 from 18 px) against
    // the colour around it in the picture of the window.
    void everyText()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const gallery::Entry *entry = entryNamed(name);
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
                label->setText(QStringLiteral("<a href=\"https://example.com\">A link here</a>"));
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
    }

    // A text of each role is drawn as high as its role's size draws the same text.
    void roleSizes()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, pixels);
        const gallery::Entry *entry = entryNamed(name);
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
        QVERIFY2(shown, qPrintable(text));
        const auto *field = qobject_cast<QLineEdit *>(shown);
        const QImage picture = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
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
};

QTEST_MAIN(TestGalleryTexts)
#include "test_gallery_texts.moc"
