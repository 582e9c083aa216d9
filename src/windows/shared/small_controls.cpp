/*
 * Paints small controls by hand and turns typed keys into list searches. The button caption and
 * the fitting label share fittedPixelSize, which walks the type scale from large to small until
 * the text fits. Mouse and key handlers change state and ask for a repaint, and the paint methods
 * read that state afresh; the divider instead reports pointer steps to its callback. For
 * type-ahead, the listener catches printable keys, the buffer decides between a new search and the
 * next hit, and the listener runs the matching callback.
 */
#include "windows/shared/small_controls.h"

#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/controls/focus_ring.h"
#include "views/controls/small_views.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kv {

// --- FixedWidthButton ---

namespace {
constexpr int kButtonWidth = 150;
constexpr int kButtonInset = 8;
// Added to the inset on the left and right; above and below the caption the inset stands alone.
constexpr int kCaptionMargin = 12;
} // namespace

FixedWidthButton::FixedWidthButton(WindowContext &context, std::function<void()> onTap,
                                   const QString &text, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap)), m_text(translate(context, text))
{
    setFixedWidth(kButtonWidth);
    // 20 * 3 / 2 is 30, plus 8 above and 8 below: at least 46 pixels.
    setMinimumHeight(20 * 3 / 2 + 2 * kButtonInset);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Setting hover or pressed to a new value is enough to repaint. The notifiers are kept in
    // members because a notifier stops working once it is destroyed.
    m_hoverNotifier = hover.addNotifier([this] { update(); });
    m_pressedNotifier = pressed.addNotifier([this] { update(); });
}

// Suppose 22, 16 and 12 are in range and the text measures 130, 96 and 72 pixels at them. With a
// room of 110, 22 is too wide and 16 is returned. The font comes by value, so trying sizes leaves
// the caller's font alone.
int fittedPixelSize(QFont font, const QString &text, int room, int maxPixels, int minPixels)
{
    // The type scale's sizes between the two, largest first.
    QList<int> sizes;
    for (TextRole role : kTextRoles) {
        const int size = textRolePixelSize(role);
        // Roles may share a size; each size is measured once.
        if (size >= minPixels && size <= maxPixels && !sizes.contains(size))
            sizes.append(size);
    }
    // The loop below returns the first size that fits, so the largest has to come first.
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    for (int size : std::as_const(sizes)) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(text) <= room)
            return size;
    }
    // Nothing fits: the smallest size in range is returned although the text is wider than the
    // room. minPixels itself is the answer when the scale has no size in range.
    return sizes.isEmpty() ? minPixels : sizes.last();
}

// --- FitLabel ---

FitLabel::FitLabel(const QString &text, int maxPixels, int minPixels, QWidget *parent)
    : QLabel(text, parent), m_maxPixels(maxPixels), m_minPixels(minPixels)
{
    setPixelSize(maxPixels);
}

QSize FitLabel::textSize(int pixels) const
{
    QFont font = this->font();
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    const QMargins margins = contentsMargins();
    // The extra pixel is the one resizeEvent takes off before fitting. A text 80 wide without
    // margins asks for 81, and at that width the room is 80, so the largest size still fits.
    return QSize(metrics.horizontalAdvance(text()) + margins.left() + margins.right() + 1,
                 metrics.height() + margins.top() + margins.bottom());
}

// The size goes through the label's own style sheet: one given with setFont gives way to the
// window's style sheet (a text role's size) when the theme changes and the window's views
// are polished again.
void FitLabel::setPixelSize(int pixels)
{
    m_pixels = pixels;
    QFont font = this->font();
    font.setPixelSize(pixels);
    setFont(font);
    setStyleSheet(QStringLiteral("font-size: %1px;").arg(pixels));
}

QSize FitLabel::sizeHint() const
{
    // Measured at the largest size, not the current one: otherwise a shrunken label would ask for
    // less width and could not grow back.
    return textSize(m_maxPixels);
}

QSize FitLabel::minimumSizeHint() const
{
    // The width may shrink to that of the smallest text, but the height stays that of the largest,
    // so a row keeps its height when the text gets smaller.
    return QSize(textSize(m_minPixels).width(), textSize(m_maxPixels).height());
}

void FitLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    const int size =
        fittedPixelSize(font(), text(), contentsRect().width() - 1, m_maxPixels, m_minPixels);
    // Setting the font and style sheet can bring on another layout pass, so it is done only when
    // the size really changes.
    if (size != m_pixels)
        setPixelSize(size);
}

int FixedWidthButton::fittedFontSize() const
{
    // At the fixed width this is 150 - 16 - 24 = 110 pixels, the same width paintEvent gives the
    // caption.
    const int room = width() - 2 * kButtonInset - 2 * kCaptionMargin;
    return fittedPixelSize(font(), m_text, room, textRolePixelSize(TextRole::titleLarge),
                           textRolePixelSize(TextRole::bodySmall));
}

void FixedWidthButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent(0xFF0071FF);
    QPainterPath box;
    // A one-pixel pen is centred on its path. Half a pixel inwards puts the line on whole pixels
    // and keeps it from being cut off at the edge.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (pressed.value())
        painter.fillPath(box, accent);
    // Pressed is tested before hover, because both hold while the button is held down under the
    // pointer.
    painter.setPen(QPen(pressed.value() ? accent
                        : hover.value() ? QColor(0xFF999999)
                                        : QColor(Qt::white),
                        1));
    painter.drawPath(box);
    QFont font = this->font();
    font.setPixelSize(fittedFontSize());
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRect text = rect().adjusted(kButtonInset + kCaptionMargin, kButtonInset,
                                       -kButtonInset - kCaptionMargin, -kButtonInset);
    // The dots appear when the text is too wide even at the smallest size; otherwise the fitted
    // caption is drawn whole.
    painter.drawText(text, Qt::AlignCenter,
                     QFontMetrics(font).elidedText(m_text, Qt::ElideRight, text.width()));
}

void FixedWidthButton::enterEvent(QEnterEvent *)
{
    hover = true;
}

void FixedWidthButton::leaveEvent(QEvent *)
{
    hover = false;
}

void FixedWidthButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        pressed = true;
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Reset before the tap runs, so the button doesn't stay drawn as pressed while the callback
    // opens a dialog. A release outside the button resets it too, but without a tap.
    pressed = false;
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap)
        m_onTap();
}

// --- DraggableDivider ---

DraggableDivider::DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding,
                                   QWidget *parent)
    : QWidget(parent), m_onPointerMove(std::move(onPointerMove)), m_padding(padding)
{
    setCursor(Qt::SizeHorCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize DraggableDivider::sizeHint() const
{
    // The padding widens the area that can be grabbed, not the line: 4 on both sides gives a width
    // of 9 around a line of 1.
    return {1 + m_padding.left() + m_padding.right(), 20};
}

void DraggableDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect inner = rect().marginsRemoved(m_padding);
    painter.fillRect(QRect(inner.left(), inner.top(), 1, inner.height()), QColor(0xC8B1AFAF));
}

void DraggableDivider::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    m_lastX = event->position().x();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const double x = event->position().x();
    // Sends the step since the last event, not the distance from the press: pressed at 3 and moved
    // to 5 and then 9, it sends 2 and 4.
    if (m_onPointerMove)
        m_onPointerMove(x - m_lastX);
    m_lastX = x;
}

// --- Type-ahead search ---

QString listSearchActionName(ListSearchAction action)
{
    return action == ListSearchAction::search ? QStringLiteral("ListSearchAction.search")
                                              : QStringLiteral("ListSearchAction.next");
}

// m_clock has to be initialised before m_duration, which calls it. An empty clock is replaced
// first, so the call has a target.
TimeoutStringBuffer::TimeoutStringBuffer(std::function<QDateTime()> clock)
    : m_clock(clock ? std::move(clock) : [] { return QDateTime::currentDateTimeUtc(); }),
      m_duration(m_clock())
{}

// Typing a, a, b, b quickly gives search "a", next "a", search "ab", search "abb": a repeated
// letter means "next" only while it is the whole buffer.
ListSearchAction TimeoutStringBuffer::input(const QString &character)
{
    const QString typed = character.toLower();
    const QDateTime now = m_clock();
    ListSearchAction action;
    // A gap of exactly kTimeoutMs still continues the buffer. After a longer one the same letter
    // starts a new search instead of moving to the next hit.
    if (m_duration.msecsTo(now) > kTimeoutMs) {
        m_buffer = typed;
        action = ListSearchAction::search;
    } else if (typed == m_buffer) {
        action = ListSearchAction::next;
    } else {
        m_buffer += typed;
        action = ListSearchAction::search;
    }
    // Holds the time of the latest key, so the timeout measures the pause between keys and not the
    // length of the whole word.
    m_duration = now;
    return action;
}

// The buffer is held by reference and must outlive the listener.
ListSearchActionListener::ListSearchActionListener(TimeoutStringBuffer &searchBuffer,
                                                   QWidget *child,
                                                   std::function<void(const QString &)> onNext,
                                                   std::function<void(const QString &)> onSearch,
                                                   QWidget *parent)
    : QWidget(parent), m_searchBuffer(searchBuffer), m_child(child), m_onNext(std::move(onNext)),
      m_onSearch(std::move(onSearch))
{
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        child->setParent(this);
        layout->addWidget(child);
        // Both the child and this widget are filtered, since the key goes to whichever has the
        // focus.
        child->installEventFilter(this);
    }
    installEventFilter(this);
}

void ListSearchActionListener::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The focus is taken at the first show alone; showing the widget again later leaves it where
    // it is.
    if (!m_focused) {
        m_focused = true;
        setFocus(Qt::OtherFocusReason);
    }
}

bool ListSearchActionListener::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Arrow keys carry no text and Enter a control character, so those go on to the list.
        if (!text.isEmpty() && text.at(0).isPrint()) {
            const ListSearchAction action = m_searchBuffer.input(text);
            const QString buffer = m_searchBuffer.buffer();
            if (action == ListSearchAction::next) {
                if (m_onNext)
                    m_onNext(buffer);
            } else if (m_onSearch) {
                m_onSearch(buffer);
            }
            // Swallowed even without a callback; passed on, a key the child left unhandled would
            // reach this widget's filter and be entered twice.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- ToolIcon ---

ToolIcon::ToolIcon(const QString &asset, int size, QColor color, int turn, QWidget *parent)
    : QWidget(parent), m_asset(asset), m_size(size), m_color(color), m_turn(turn)
{
    setFixedSize(size, size);
    // Clicks go to the widget beneath, so the icon can sit on a button without blocking it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ToolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QSize ToolIcon::sizeHint() const
{
    return {m_size, m_size};
}

void ToolIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pixmap = loadAssetPixmap(m_asset, QSize(m_size, m_size), m_color);
    // The origin moves to the centre before the turn, and the pixmap is drawn from minus half its
    // size: a 24 pixel icon spans -12 to 12 and turns on the spot. The empty source rectangle
    // stands for the whole pixmap.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_turn);
    p.drawPixmap(QRectF(-m_size / 2.0, -m_size / 2.0, m_size, m_size), pixmap, QRectF());
}

// --- AnimatedRotationWidget ---

AnimatedRotationWidget::AnimatedRotationWidget(std::function<void()> onPressed, QWidget *child,
                                               std::function<void(bool)> onHover, QWidget *parent)
    : QWidget(parent), m_onPressed(std::move(onPressed)), m_onHover(std::move(onHover)),
      m_child(child)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    repaintOnFocusChange(this);
    if (child) {
        // The child is painted turned, not shown as a widget of its own.
        child->setParent(this);
        child->hide();
        // A hidden child can't show its own tooltip, so this widget takes over the text it has
        // now.
        setToolTip(child->toolTip());
    }
}

QSize AnimatedRotationWidget::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize(24, 24);
}

void AnimatedRotationWidget::paintEvent(QPaintEvent *)
{
    if (!m_child)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The hidden child is in no layout, so its size hint sets the area to grab rather than its
    // current size.
    const QPixmap image = m_child->grab(QRect(QPoint(), m_child->sizeHint()));
    // Turned about the true centre (the integer centre of an even size is a pixel off), by
    // the angle's part of a turn: whole turns draw the child as it stands.
    painter.translate(QRectF(rect()).center());
    // After two presses the angle rests at 720 and draws as 0; halfway through the second turn,
    // 540 draws as 180.
    painter.rotate(std::fmod(m_angle, 360.0));
    // Centred by its size in the view's pixels: the grab holds the screen's device pixels.
    const QSizeF size = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), image);
    // The focus ring belongs to this widget and must not turn with the child.
    painter.resetTransform();
    paintFocusRingOf(this, painter, 4);
}

// The child is drawn from here: a look it changes on hover shows once this repaints.
void AnimatedRotationWidget::enterEvent(QEnterEvent *)
{
    if (m_onHover)
        m_onHover(true);
    update();
}

void AnimatedRotationWidget::leaveEvent(QEvent *)
{
    if (m_onHover)
        m_onHover(false);
    update();
}

void AnimatedRotationWidget::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    press();
}

void AnimatedRotationWidget::keyPressEvent(QKeyEvent *event)
{
    if (!isPressKey(event)) {
        // Other keys go to the base class, which leaves them unaccepted for the parent.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    press();
}

void AnimatedRotationWidget::press()
{
    // The target counts whole turns from the start, so a press in mid-turn goes on from the
    // current angle: at 90 degrees a second press runs from 90 to 720 in the same 200 ms, without
    // a jump back.
    m_turns += 1;
    if (m_animation)
        m_animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(m_angle);
    animation->setEndValue(m_turns * 360.0);
    animation->setDuration(200);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toDouble();
        update();
    });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    if (m_onPressed) {
        // Called through a copy and as the last step, because the callback may destroy this widget
        // and m_onPressed with it.
        std::function<void()> onPressed = m_onPressed;
        onPressed();
    }
}

} // namespace kv
