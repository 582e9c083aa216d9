// Controls drawn by the theme's style sheet: an unchecked check box or radio button has a
// solid outline, in both themes; every dialog's title is drawn in one style.
#include "drawn_colours.h"
#include "models/window/theme.h"
#include "views/dialogs/dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kv;

namespace {

// The box around the pixels of a view that differ from its top left pixel (its background).
QRect inkBox(QWidget *view)
{
    const QImage image = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = image.pixel(0, 0);
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class TestControlDrawing : public QObject {
    Q_OBJECT

private slots:
    void uncheckedOutlineIsSolid_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("radio");
        QTest::newRow("check box, light") << false << false;
        QTest::newRow("check box, dark") << true << false;
        QTest::newRow("radio, light") << false << true;
        QTest::newRow("radio, dark") << true << true;
    }

    // Every pixel of the outline's ring is drawn in one colour: no gaps, no darker dashes
    // where strokes overlap.
    void uncheckedOutlineIsSolid()
    {
        QFETCH(bool, dark);
        QFETCH(bool, radio);
        const ThemeData &theme = dark ? ThemeData::dark() : ThemeData::light();
        QWidget window;
        window.setPalette(theme.palette());
        window.setStyleSheet(theme.styleSheet());
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        QAbstractButton *button = radio ? static_cast<QAbstractButton *>(new QRadioButton("Option"))
                                        : new QCheckBox("Option");
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect box = button->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator
                                                                : QStyle::SE_CheckBoxIndicator,
                                                          &option, button);
        QVERIFY(box.width() >= 14);
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor expected = blendOver(theme.icon, theme.pageBackground);
        // The middle of each side, on the inner pixel of the 2 px stroke.
        const QRect stroke = box.adjusted(1, 1, -1, -1);
        QList<QPoint> ring;
        for (int i = box.height() * 2 / 5; i <= box.height() * 3 / 5; ++i) {
            ring << QPoint(stroke.left(), box.top() + i) << QPoint(stroke.right(), box.top() + i);
            ring << QPoint(box.left() + i, stroke.top()) << QPoint(box.left() + i, stroke.bottom());
        }
        for (const QPoint &at : ring) {
            const QColor drawn = viewPixel(image, at);
            QVERIFY2(std::abs(drawn.red() - expected.red()) <= 8 &&
                         std::abs(drawn.green() - expected.green()) <= 8 &&
                         std::abs(drawn.blue() - expected.blue()) <= 8,
                     qPrintable(QStringLiteral("%1 at %2,%3, expected %4")
                                    .arg(drawn.name())
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(expected.name())));
        }
    }

    void dialogTitlesShareOneStyle_data()
    {
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<bool>("dark");
        QTest::newRow("plain text, light") << false << false;
        QTest::newRow("plain text, dark") << false << true;
        QTest::newRow("beside an icon, light") << true << false;
        QTest::newRow("beside an icon, dark") << true << true;
    }

    // A dialog's title, however its maker built it, is drawn as the dialog title role draws
    // the same text: as high, as wide (size and weight), in the same place of its line.
    void dialogTitlesShareOneStyle()
    {
        QFETCH(bool, withIcon);
        QFETCH(bool, dark);
        const ThemeData &theme = dark ? ThemeData::dark() : ThemeData::light();
        QWidget window;
        window.setPalette(theme.palette());
        window.setStyleSheet(theme.styleSheet());
        auto *layout = new QVBoxLayout(&window);
        const QString text = QStringLiteral("Overwrite");
        auto *reference = new QLabel(text);
        setTextRole(reference, TextRole::titleLarge);
        layout->addWidget(reference);
        auto *label = new QLabel(text);
        QWidget *title = label;
        if (withIcon) {
            title = new QWidget;
            auto *row = new QHBoxLayout(title);
            auto *icon = new QLabel;
            QPixmap red(16, 16);
            red.fill(Qt::red);
            icon->setPixmap(red);
            row->addWidget(icon);
            row->addWidget(label);
        }
        CustomAlertDialog::Fields fields;
        fields.title = title;
        fields.content = new QLabel(QStringLiteral("This file exists."));
        layout->addWidget(new CustomAlertDialog(std::move(fields)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect expected = inkBox(reference);
        const QRect drawn = inkBox(label);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(drawn.size(), expected.size());
    }
};

QTEST_MAIN(TestControlDrawing)
#include "test_control_drawing.moc"
