// The mouse wheel over a drop-down or slider in a scrolling page scrolls the page unless the
// control has the focus.
#include "views/controls/wheel_guard.h"

#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace kv;

namespace {

// One notch of the wheel turned towards the user (down the page), over the widget's centre:
// given to its window as the platform gives it, so that the toolkit's own handling of a
// wheel (focus by a control's focus policy) runs before any filter.
void wheelDown(QWidget *widget)
{
    QWidget *top = widget->window();
    const QPointF at = widget->mapTo(top, QRectF(widget->rect()).center());
    QWheelEvent event(at, top->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(top->windowHandle(), &event);
}

// The control's value: the drop-down's index, the slider's position.
int valueOf(QWidget *control)
{
    if (auto *combo = qobject_cast<QComboBox *>(control))
        return combo->currentIndex();
    return static_cast<QSlider *>(control)->value();
}

} // namespace

class TestWheelGuard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installWheelGuard(); }

    void wheelScrollsThePageUnlessFocused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("drop-down") << "combo";
        QTest::newRow("slider") << "slider";
    }

    void wheelScrollsThePageUnlessFocused()
    {
        QFETCH(QString, kind);
        QScrollArea page;
        page.resize(300, 200);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        QWidget *control = nullptr;
        if (kind == u"combo") {
            auto *combo = new QComboBox;
            combo->addItems({"one", "two", "three"});
            control = combo;
        } else {
            auto *slider = new QSlider(Qt::Horizontal);
            slider->setRange(0, 100);
            slider->setValue(50);
            control = slider;
        }
        auto *other = new QWidget;
        other->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(other);
        column->addWidget(control);
        column->addSpacing(1000);
        page.setWidget(content);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        other->setFocus();

        const int before = valueOf(control);
        wheelDown(control);
        QCOMPARE(valueOf(control), before);
        QVERIFY(!control->hasFocus());
        QVERIFY(page.verticalScrollBar()->value() > 0);

        // Focused, the control takes the wheel (the page back at its top, where the control
        // is in sight under the pointer).
        page.verticalScrollBar()->setValue(0);
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        const int scrolled = page.verticalScrollBar()->value();
        wheelDown(control);
        QVERIFY(valueOf(control) != before);
        QCOMPARE(page.verticalScrollBar()->value(), scrolled);
    }
};

QTEST_MAIN(TestWheelGuard)
#include "test_wheel_guard.moc"
