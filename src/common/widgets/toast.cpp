#include "common/widgets/toast.h"

#include "common/theme.h"
#include "window_context.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace kv {

namespace {

// The toast's box, kept centred horizontally at 90 % of its window's height while the
// window is resized.
class Toast : public QLabel {
public:
    Toast(const QString &text, QWidget *overlay) : QLabel(text, overlay)
    {
        setObjectName(QStringLiteral("kvToast"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setTextRole(this, TextRole::toast);
        setWordWrap(true);
        // The theme's toast colours, until a background of the caller's own replaces them.
        followTheme(this, [this](const ThemeData &theme) {
            if (m_ownBackground)
                return;
            m_background = theme.colors.toastBackground;
            setStyleSheet(QStringLiteral("QLabel#kvToast { background: transparent; color: %1;"
                                         " padding: 5px 20px; }")
                              .arg(theme.colors.toastForeground.name(QColor::HexArgb)));
        });
        overlay->installEventFilter(this);
        place();
    }

protected:
    // The rounded box: corner radius 20, or a pill when the box is lower than 40.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_background);
        const qreal radius = qMin<qreal>(20, height() / 2.0);
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        painter.end();
        QLabel::paintEvent(event);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            place();
        return QLabel::eventFilter(watched, event);
    }

public:
    // Places the box for the text as it is drawn (after its style gave it its font).
    void place()
    {
        auto *overlay = parentWidget();
        // At most 80 % of the window's width (and 560): a longer text wraps.
        const int maxWidth = std::min(560, overlay->width() * 4 / 5);
        // One line when it fits: the text's own width and the box's 20 points each side.
        const int natural = fontMetrics().horizontalAdvance(text()) + 2 * 20 + 2;
        const int width = std::min(natural, maxWidth);
        const QSize size =
            QSize(width, hasHeightForWidth() ? heightForWidth(width) : sizeHint().height())
                .boundedTo(overlay->size());
        resize(size);
        // Alignment 0.8 on a scale from -1 (top) to 1 (bottom).
        const int x = (overlay->width() - size.width()) / 2;
        const int y = int((overlay->height() - size.height()) * 0.9);
        move(x, y);
    }

public:
    void setBackground(const QColor &background)
    {
        m_background = background;
        m_ownBackground = true;
        setStyleSheet(QStringLiteral("QLabel#kvToast { background: transparent; color: #ffffffff;"
                                     " padding: 5px 20px; }"));
        update();
    }

private:
    QColor m_background;
    bool m_ownBackground = false;
};

} // namespace

QWidget *showToast(WindowContext &context, const QString &text, std::chrono::milliseconds duration)
{
    QWidget *overlay = context.rootWidget();
    if (!overlay)
        return nullptr;
    auto *toast = new Toast(text, overlay);
    toast->show();
    toast->place();
    toast->raise();
    // The toast's own one-shot timer: it goes with the toast.
    auto *timer = new QTimer(toast);
    timer->setSingleShot(true);
    timer->setInterval(duration);
    QObject::connect(timer, &QTimer::timeout, toast, &QObject::deleteLater);
    timer->start();
    return toast;
}

QWidget *showRedToast(WindowContext &context, const QString &text)
{
    auto *toast = static_cast<Toast *>(showToast(context, text));
    if (toast)
        toast->setBackground(QColor(0xFFB3261E));
    return toast;
}

} // namespace kv
