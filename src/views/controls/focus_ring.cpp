/*
 * Draws the focus ring for controls that paint themselves and tests which keys concern them.
 * paintFocusRingOf draws while showsKeyboardFocus holds, and the filter set by
 * repaintOnFocusChange queues the repaint in which that is asked again. The key tests leave the
 * event unaccepted, so the caller decides what happens to it.
 */
#include "views/controls/focus_ring.h"

#include "models/window/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>

namespace kv {

void paintFocusRing(QPainter &painter, const QRectF &rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(kAccentColor), 2));
    // A pen is centred on its path: 2 wide at inset 1 covers 0 to 2 from the edge, and 1 wide at
    // inset 2.5 covers 2 to 3.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.setPen(QPen(QColor(255, 255, 255, 230), 1));
    const double inner = std::max(0.0, radius - 2);
    painter.drawRoundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), inner, inner);
    painter.restore();
}

bool showsKeyboardFocus(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRingOf(QWidget *widget, QPainter &painter, double radius)
{
    if (showsKeyboardFocus(widget))
        paintFocusRing(painter, QRectF(widget->rect()), radius);
}

namespace {

// Watches one widget (its parent) and repaints it on a change of focus.
class FocusRepainter : public QObject {
public:
    explicit FocusRepainter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            static_cast<QWidget *>(watched)->update();
        // The widget still handles the event itself; the queued update paints after that.
        return false;
    }
};

} // namespace

void repaintOnFocusChange(QWidget *widget)
{
    new FocusRepainter(widget);
}

bool isPressKey(const QKeyEvent *event)
{
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier, which must not count as a modifier held down.
    const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::KeypadModifier;
    return !event->isAutoRepeat() && others == Qt::NoModifier &&
           (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

bool isGroupMoveKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    default:
        return false;
    }
}

} // namespace kv
