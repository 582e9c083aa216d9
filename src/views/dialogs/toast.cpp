#include "views/dialogs/toast.h"

#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/dialogs/dialog.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <optional>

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
        // The theme's toast colours, until colours of the caller's own replace them.
        followTheme(this, [this](const ThemeData &theme) {
            if (!m_ownBackground)
                m_background = theme.colors.toastBackground;
            applyTextColor(m_ownText.value_or(theme.colors.toastForeground));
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

    void mousePressEvent(QMouseEvent *event) override
    {
        if (m_closedByClick && event->button() == Qt::LeftButton) {
            event->accept();
            deleteLater();
            return;
        }
        QLabel::mousePressEvent(event);
    }

public:
    // Places the box for the text as it is drawn (after its style gave it its font).
    void place()
    {
        auto *overlay = parentWidget();
        if (m_spinner) {
            // The loading toast: the arc in a box of the text toast's padding.
            const QSize size = (m_spinner->sizeHint() + QSize(2 * 20, 2 * 10)).boundedTo(overlay->size());
            resize(size);
            m_spinner->setGeometry(QRect(QPoint(0, 0), m_spinner->sizeHint())
                                       .translated((size.width() - m_spinner->sizeHint().width()) / 2,
                                                   (size.height() - m_spinner->sizeHint().height()) / 2));
            move((overlay->width() - size.width()) / 2, int((overlay->height() - size.height()) * 0.9));
            return;
        }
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
        setTextColor(QColor(Qt::white));
        update();
    }

    // The text's colour, kept across theme changes.
    void setTextColor(const QColor &color)
    {
        m_ownText = color;
        applyTextColor(color);
    }

    // A click closes the toast; it no longer lets the pointer through.
    void closeOnClick()
    {
        m_closedByClick = true;
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        setCursor(Qt::PointingHandCursor);
    }

    // Shows the spinning arc instead of a text.
    void showSpinner()
    {
        m_spinner = new CircularProgressIndicator(this);
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_spinner->show();
        place();
    }

private:
    QColor m_background;
    QWidget *m_spinner = nullptr;
    bool m_closedByClick = false;
    bool m_ownBackground = false;
    std::optional<QColor> m_ownText;

    // Through the toast's own style rule, which a later, less specific rule does not override.
    void applyTextColor(const QColor &color)
    {
        setStyleSheet(QStringLiteral("QLabel#kvToast { background: transparent; color: %1;"
                                     " padding: 5px 20px; }")
                          .arg(color.name(QColor::HexArgb)));
    }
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

QWidget *showCoreToast(WindowContext &context, const QString &text, bool error,
                       std::chrono::milliseconds duration)
{
    const char *const kCoreToast = "kvCoreToast";
    if (QWidget *overlay = context.rootWidget())
        for (QWidget *shown : overlay->findChildren<QWidget *>(QStringLiteral("kvToast"),
                                                              Qt::FindDirectChildrenOnly))
            if (shown->property(kCoreToast).toBool())
                delete shown;
    auto *toast = static_cast<Toast *>(showToast(context, text, duration));
    if (!toast)
        return nullptr;
    toast->setProperty(kCoreToast, true);
    toast->closeOnClick();
    if (text.isEmpty())
        toast->showSpinner();
    else if (error)
        toast->setTextColor(QColor(0xFFE04F5F));
    return toast;
}

QWidget *showRedToast(WindowContext &context, const QString &text)
{
    auto *toast = static_cast<Toast *>(showToast(context, text));
    if (toast)
        toast->setBackground(QColor(0xFFB3261E));
    return toast;
}

namespace {

class ToastsOnRootView : public WindowToasts {
public:
    explicit ToastsOnRootView(WindowContext &context) : m_context(context) {}

    void showToast(const QString &text) override { kv::showToast(m_context, text); }

    void showColoredTextToast(const QString &text, const QColor &color) override
    {
        if (auto *toast = static_cast<Toast *>(kv::showToast(m_context, text)))
            toast->setTextColor(color);
    }

    void showCoreToast(const QString &text, bool error, std::chrono::milliseconds duration) override
    {
        kv::showCoreToast(m_context, text, error, duration);
    }

private:
    WindowContext &m_context;
};

} // namespace

void registerWindowToasts(WindowContext &context)
{
    context.registry().put<WindowToasts>(std::make_shared<ToastsOnRootView>(context));
}

} // namespace kv
