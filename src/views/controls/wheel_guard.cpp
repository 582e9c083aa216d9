#include "views/controls/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace kv {

namespace {

// Controls whose value the wheel changes.
bool takesWheel(QWidget *widget)
{
    if (qobject_cast<QScrollBar *>(widget))
        return false; // a scroll bar's wheel scrolls, as it should
    return qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractSlider *>(widget) ||
           qobject_cast<QAbstractSpinBox *>(widget);
}

} // namespace

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    // A control whose focus policy takes the wheel would be focused by the toolkit before
    // any filter sees the wheel: such controls take focus by click and Tab alone.
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (takesWheel(widget) && widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        return QObject::eventFilter(watched, event);
    }
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    // The line edit inside an editable drop-down or a spin box stands for its control.
    QWidget *control = widget;
    if (!takesWheel(control) && control->parentWidget() && takesWheel(control->parentWidget()))
        control = control->parentWidget();
    if (!takesWheel(control) || control->hasFocus())
        return QObject::eventFilter(watched, event);
    // Not focused: the wheel goes to the page that scrolls around the control, if any.
    for (QWidget *up = control->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
            auto *wheel = static_cast<QWheelEvent *>(event);
            const bool horizontal = wheel->angleDelta().y() == 0;
            QScrollBar *bar = horizontal ? area->horizontalScrollBar() : area->verticalScrollBar();
            if (bar && bar->maximum() > bar->minimum()) {
                QCoreApplication::sendEvent(bar, event);
                return true;
            }
        }
    }
    // No page scrolls here: the wheel does nothing rather than change the setting.
    event->ignore();
    return true;
}

void installWheelGuard()
{
    static WheelGuard *guard = nullptr;
    if (guard || !qApp)
        return;
    guard = new WheelGuard(qApp);
    qApp->installEventFilter(guard);
}

} // namespace kv
