/*
 * Shows a widget's tooltip after a delay chosen for that widget. An event filter, owned by the
 * widget it watches, swallows the style's own tooltip event and starts a one-shot timer when the
 * pointer enters. The timer shows the text; leaving, pressing or hiding stops it.
 */
#include "common/widgets/tooltip_delay.h"

#include <QEnterEvent>
#include <QEvent>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

namespace kv {

namespace {

class ToolTipDelay : public QObject {
    Q_OBJECT

public:
    ToolTipDelay(QWidget *widget, std::chrono::milliseconds delay)
        : QObject(widget), m_widget(widget)
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(delay);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_widget->isVisible() && m_widget->underMouse())
                QToolTip::showText(m_at, m_widget->toolTip(), m_widget);
        });
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget)
            return false;
        switch (event->type()) {
        case QEvent::ToolTip:
            // The style's own wait is replaced by this one.
            return true;
        case QEvent::Enter:
            m_at = static_cast<QEnterEvent *>(event)->globalPosition().toPoint();
            if (!m_widget->toolTip().isEmpty())
                m_timer.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            m_timer.stop();
            // QToolTip is shared by the whole application, so the text is compared first: a
            // tooltip showing another text is left alone.
            if (QToolTip::isVisible() && QToolTip::text() == m_widget->toolTip())
                QToolTip::hideText();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_widget;
    QTimer m_timer;
    QPoint m_at; // where the pointer entered, on the screen
};

} // namespace

void setToolTipDelay(QWidget *widget, std::chrono::milliseconds delay)
{
    if (!widget)
        return;
    // At most one filter per widget: a second one would run its own timer beside the first, so the
    // old one goes first.
    delete widget->findChild<ToolTipDelay *>(QString(), Qt::FindDirectChildrenOnly);
    new ToolTipDelay(widget, delay);
}

} // namespace kv

#include "tooltip_delay.moc"
