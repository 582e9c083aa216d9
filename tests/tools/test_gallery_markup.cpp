// A pass over every view of the gallery, light and dark, with every text from outside (a
// peer's names, IDs and paths, the core's messages, a plugin's texts, the account server's
// names) carrying markup in front: a picture of the marker colour, bold text and a link in
// that colour. Nothing of it is drawn: the markup shows as the characters it holds. The
// same holds for a tooltip, and the program's own rich text still draws its markup.
#include "app/process_setup.h"
#include "gallery.h"
#include "gallery_rows.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/controls/text_format.h"

#include <QApplication>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace kv;

namespace {

// The visible labels that show a hostile text, with their formats.
QStringList hostileLabels(QWidget *root)
{
    QStringList found;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        // (an elided text keeps the markup's start)
        if (label->isVisible() && label->text().contains(QStringLiteral("<img src=")))
            found << QStringLiteral("%1#%2 format %3")
                         .arg(QString::fromLatin1(label->metaObject()->className()),
                              label->objectName())
                         .arg(int(label->textFormat()));
    }
    return found;
}

// A tooltip's label, while one is shown.
QLabel *shownToolTip()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QTipLabel"))
            return qobject_cast<QLabel *>(top);
    }
    return nullptr;
}

} // namespace

class TestGalleryMarkup : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_pictures;
    std::shared_ptr<WindowContext> m_context;

private slots:
    void initTestCase()
    {
        // Before the gallery's home is made: the peers of its scenario carry markup too.
        gallery::setHostileTexts(true, m_pictures.path());
        gallery::useGalleryHome(m_home.path());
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

    void everyView_data() { gallery::addEntryRows(); }

    // No pixel of the marker colour: neither the picture, nor the bold text, nor the link.
    // The views that show a client's, a tab's, a file's, a plugin's or the account's texts
    // in labels show the hostile text there (as characters).
    void everyView()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        const gallery::Entry *entry = gallery::entryNamed(name);
        QVERIFY(entry);
        const ThemeMode mode = dark ? ThemeMode::dark : ThemeMode::light;
        std::unique_ptr<QWidget> root = gallery::showEntry(*m_context, *entry, mode, mode);
        const QImage picture = root->grab().toImage();
        const int marked = gallery::markerPixels(root.get(), picture);
        const QStringList labels = hostileLabels(root.get());
        m_context->setRootWidget(nullptr);
        QVERIFY2(marked == 0, qPrintable(QStringLiteral("%1 pixels of markup drawn; labels: %2")
                                             .arg(marked)
                                             .arg(labels.join(QStringLiteral(", ")))));
        static const QSet<QString> shownInLabels{QStringLiteral("cm-card-waiting"),
                                                 QStringLiteral("cm-card-disconnected"),
                                                 QStringLiteral("tab-bar-session"),
                                                 QStringLiteral("file_transfer_rename"),
                                                 QStringLiteral("settings_plugin"),
                                                 QStringLiteral("home_plugin_entries"),
                                                 QStringLiteral("settings_account_signed_in"),
                                                 QStringLiteral("dialog_msgbox_info")};
        if (shownInLabels.contains(name))
            QVERIFY2(!labels.isEmpty(), "no label shows the view's outside text");
    }

    void labels_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("a label left as made") << false;
        QTest::newRow("the program's own rich text") << true;
    }

    // A label made anywhere shows an outside text as characters; the program's own rich
    // text draws its markup (the marker check sees the picture and the coloured text).
    void labels()
    {
        QFETCH(bool, own);
        const gallery::Entry entry{
            QStringLiteral("label"), QSize(400, 80), [own](WindowContext &, QWidget *parent) {
                auto *label = new QLabel(parent);
                if (own)
                    setOwnRichText(label, gallery::outside(QStringLiteral("Ann")));
                else
                    label->setText(gallery::outside(QStringLiteral("Ann")));
                return label;
            }};
        std::unique_ptr<QWidget> root =
            gallery::showEntry(*m_context, entry, ThemeMode::light, ThemeMode::light);
        const int marked = gallery::markerPixels(root.get(), root->grab().toImage());
        m_context->setRootWidget(nullptr);
        if (own)
            QVERIFY2(marked >= 24 * 24, qPrintable(QString::number(marked)));
        else
            QCOMPARE(marked, 0);
    }

    // A tooltip shows an outside text as characters, also when one is already shown.
    void toolTip()
    {
        const gallery::Entry entry{QStringLiteral("tooltip"), QSize(200, 60),
                                   [](WindowContext &, QWidget *parent) {
                                       return new QLabel(QStringLiteral("Point here"), parent);
                                   }};
        std::unique_ptr<QWidget> root =
            gallery::showEntry(*m_context, entry, ThemeMode::light, ThemeMode::light);
        for (const QString &name : {QStringLiteral("Ann"), QStringLiteral("Bob")}) {
            QToolTip::showText(root->mapToGlobal(QPoint(10, 10)), gallery::outside(name),
                               root.get());
            QLabel *tip = nullptr;
            QTRY_VERIFY((tip = shownToolTip()));
            QTRY_VERIFY(tip->text().endsWith(name));
            QCOMPARE(gallery::markerPixels(tip, tip->grab().toImage()), 0);
        }
        QToolTip::hideText();
        m_context->setRootWidget(nullptr);
    }
};

QTEST_MAIN(TestGalleryMarkup)
#include "test_gallery_markup.moc"
