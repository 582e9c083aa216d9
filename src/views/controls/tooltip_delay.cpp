#include "views/controls/tooltip_delay.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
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
        connect(&m_timer, &QTimer::timeout, this, &ToolTipDelay::ask);
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget)
            return false;
        switch (event->type()) {
        case QEvent::ToolTip:
            // The style's own wait is replaced by this one; the widget answers only the
            // question this filter asks once the pointer has rested.
            return !m_asking;
        case QEvent::Enter:
            m_at = static_cast<QEnterEvent *>(event)->position().toPoint();
            m_timer.start();
            break;
        case QEvent::MouseMove: {
            // A view that tracks the pointer may show another tooltip a little further on:
            // while one shows it follows at once, otherwise the rest starts again.
            const auto *move = static_cast<QMouseEvent *>(event);
            if (move->buttons() != Qt::NoButton)
                break;
            m_at = move->position().toPoint();
            if (m_shown && QToolTip::isVisible())
                ask();
            else
                m_timer.start();
            break;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            m_timer.stop();
            if (m_shown && QToolTip::isVisible())
                QToolTip::hideText();
            m_shown = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Asks the widget for its tooltip where the pointer is, as the toolkit would.
    void ask()
    {
        if (!m_widget->isVisible() || !m_widget->underMouse())
            return;
        QHelpEvent help(QEvent::ToolTip, m_at, m_widget->mapToGlobal(m_at));
        m_asking = true;
        QCoreApplication::sendEvent(m_widget, &help);
        m_asking = false;
        m_shown = QToolTip::isVisible();
    }

    QWidget *m_widget;
    QTimer m_timer;
    QPoint m_at; // the pointer, in the widget
    bool m_asking = false;
    bool m_shown = false;
};

} // namespace

void setToolTipDelay(QWidget *widget, std::chrono::milliseconds delay)
{
    if (!widget)
        return;
    delete widget->findChild<ToolTipDelay *>(QString(), Qt::FindDirectChildrenOnly);
    new ToolTipDelay(widget, delay);
    // A view's items each have their tooltip: the view follows the pointer between them.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
        area && area->viewport() == widget)
        widget->setMouseTracking(true);
}

} // namespace kv

#include "tooltip_delay.moc"
