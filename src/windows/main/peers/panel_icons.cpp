/*
 * Draws the peer panel's icons as vector shapes and implements the two small controls that show
 * them. Both controls paint the hover background first, then the icon through drawPanelIcon(),
 * then the focus ring, and take their colours from the theme of the widget being painted.
 * HoverAction reports a press and a completed tap separately, while RefreshWidget has one tap path
 * for mouse and keyboard. Its rotation is a chain of short animations, each ending on a whole
 * turn, and setSpinning() decides whether another one follows.
 */
#include "windows/main/peers/panel_icons.h"

#include "views/controls/focus_ring.h"

#include "models/window/theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QVariantAnimation>

namespace kv {

// ---------------------------------------------------------------------------------------
// Icons

PanelIcon tabIcon(int tab)
{
    // A number outside 0 to 4, negative ones included, gets the help icon.
    switch (tab) {
    case 0:
        return PanelIcon::clock;
    case 1:
        return PanelIcon::star;
    case 2:
        return PanelIcon::compass;
    case 3:
        return PanelIcon::addressBook;
    case 4:
        return PanelIcon::deviceGroup;
    default:
        return PanelIcon::help;
    }
}

void drawPanelIcon(QPainter &p, const QRectF &rect, PanelIcon icon, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid.
    p.translate(rect.topLeft());
    // The pen is scaled along with the shapes: at an icon size of 18 the scale is 0.75, so the
    // 2-unit line comes out 1.5 pixels wide. A rectangle that is not square stretches the icon.
    p.scale(rect.width() / 24.0, rect.height() / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Outline icons use the pen set above; filled ones switch to no pen and a brush. No case needs
    // to put these back, because the closing restore() does.
    switch (icon) {
    case PanelIcon::clock: {
        // A filled dial with the hands cut out of it.
        QPainterPath dial;
        dial.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath hands;
        hands.moveTo(12, 6.5);
        hands.lineTo(12, 12.5);
        hands.lineTo(16, 15);
        // The hands are bare lines without an area, so they are first widened into an outline that
        // can be subtracted from the dial. The result is a real hole through which the background
        // shows, whatever its colour.
        QPainterPathStroker stroker;
        stroker.setWidth(2.2);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(dial.subtracted(stroker.createStroke(hands)));
        break;
    }
    case PanelIcon::star: {
        QPolygonF star;
        // Ten corners 36 degrees apart, even ones on the outer radius and odd ones on the inner.
        // The first angle is -90 degrees, which puts a tip at the top: i = 0 gives (12, 2.3).
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.6 : 10.5;
            const double a = M_PI / 5 * i - M_PI / 2;
            star << QPointF(12 + r * std::cos(a), 12.8 + r * std::sin(a));
        }
        p.setBrush(color);
        // A thin outline in the fill colour, with round joins, softens the star's tips.
        p.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolygon(star);
        break;
    }
    case PanelIcon::compass: {
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF needle[] = {{15.5, 8.5}, {13.2, 13.2}, {8.5, 15.5}, {10.8, 10.8}};
        p.drawPolygon(needle, 4);
        break;
    }
    case PanelIcon::addressBook:
        p.drawRoundedRect(QRectF(5, 3, 15, 18), 2, 2);
        p.drawEllipse(QPointF(12.5, 10), 2.6, 2.6);
        // Qt measures arcs in sixteenths of a degree, counterclockwise from three o'clock, so 0 to
        // 180 is the upper half of the ellipse: the shoulders below the head.
        p.drawArc(QRectF(8, 13.5, 9, 7), 0, 180 * 16);
        p.drawLine(QPointF(3, 7), QPointF(6, 7));
        p.drawLine(QPointF(3, 12), QPointF(6, 12));
        p.drawLine(QPointF(3, 17), QPointF(6, 17));
        break;
    case PanelIcon::deviceGroup:
        p.drawRoundedRect(QRectF(3, 4, 13, 9), 1.5, 1.5);
        p.drawRoundedRect(QRectF(8, 11, 13, 9), 1.5, 1.5);
        break;
    case PanelIcon::help:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        // The hook of the question mark runs counterclockwise from six o'clock over the right and
        // the top to nine o'clock, leaving the lower left open. It starts at (12, 12.5), exactly
        // where the stem below it begins.
        p.drawArc(QRectF(9, 6.5, 6, 6), -90 * 16, 270 * 16);
        p.drawLine(QPointF(12, 12.5), QPointF(12, 14));
        // The pen's round cap turns this point into a dot as wide as the line.
        p.drawPoint(QPointF(12, 17.5));
        break;
    case PanelIcon::search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20, 20));
        break;
    case PanelIcon::more:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const qreal x : {6.0, 12.0, 18.0})
            p.drawEllipse(QPointF(x, 12), 2, 2);
        break;
    case PanelIcon::trash: {
        // Always red: it deletes.
        QPen red(QColor(0xFFE53935), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(red);
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawLine(QPointF(9.5, 6.5), QPointF(10, 3.5));
        p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
        p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6.5));
        p.drawRoundedRect(QRectF(6, 6.5, 12, 14), 1.5, 1.5);
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
        break;
    }
    case PanelIcon::close:
        p.drawLine(QPointF(7, 7), QPointF(17, 17));
        p.drawLine(QPointF(17, 7), QPointF(7, 17));
        break;
    case PanelIcon::refresh: {
        // The arc runs from 60 to 340 degrees and leaves a gap of 80 degrees at the right. The
        // arrowhead sits on the 60-degree end, so the two must be moved together.
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF head[] = {{15.2, 2.8}, {19.5, 6.8}, {13.6, 8.6}};
        p.drawPolygon(head, 3);
        break;
    }
    case PanelIcon::checkbox:
        p.drawRoundedRect(QRectF(4, 4, 16, 16), 3, 3);
        p.drawPolyline(QPolygonF({{8, 12}, {11, 15}, {16, 9}}));
        break;
    case PanelIcon::selectAll:
        p.drawRoundedRect(QRectF(7, 7, 14, 14), 2.5, 2.5);
        p.drawPolyline(QPolygonF({{10.5, 14}, {13, 16.5}, {17.5, 11.5}}));
        // Only the left and top edges of the rear sheet are drawn, with a cut corner, so it seems
        // to lie behind the box.
        p.drawPolyline(QPolygonF({{3, 17}, {3, 5}, {5, 3}, {17, 3}}));
        break;
    case PanelIcon::grid:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // i % 2 is the column and i / 2 the row: i = 3 lands at (13, 13).
        for (int i = 0; i < 4; ++i)
            p.drawRoundedRect(QRectF(4 + (i % 2) * 9, 4 + (i / 2) * 9, 7, 7), 1.5, 1.5);
        break;
    case PanelIcon::tile:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (int i = 0; i < 3; ++i)
            p.drawRoundedRect(QRectF(3.5, 4 + i * 6, 17, 4), 1.2, 1.2);
        break;
    case PanelIcon::list:
        for (int i = 0; i < 3; ++i) {
            p.drawPoint(QPointF(5, 6 + i * 6));
            p.drawLine(QPointF(9, 6 + i * 6), QPointF(20, 6 + i * 6));
        }
        break;
    case PanelIcon::sort:
        p.drawLine(QPointF(4, 7), QPointF(20, 7));
        p.drawLine(QPointF(4, 12), QPointF(15, 12));
        p.drawLine(QPointF(4, 17), QPointF(10, 17));
        break;
    case PanelIcon::tag: {
        QPainterPath tag;
        tag.moveTo(3.5, 5.5);
        tag.lineTo(3.5, 11.5);
        tag.lineTo(12.5, 20.5);
        tag.lineTo(20.5, 12.5);
        tag.lineTo(11.5, 3.5);
        tag.lineTo(5.5, 3.5);
        tag.closeSubpath();
        p.drawPath(tag);
        p.drawEllipse(QPointF(8, 8), 1.4, 1.4);
        break;
    }
    }
    p.restore();
}

namespace {

QColor iconColor(const QWidget *view)
{
    return themeOf(view).text;
}

} // namespace

void paintHoverBackground(QPainter &p, const QRect &rect, const QWidget *view)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeOf(view).hoverColor);
    p.drawRoundedRect(QRectF(rect), 4, 4);
    p.restore();
}

// ---------------------------------------------------------------------------------------
// HoverAction

HoverAction::HoverAction(PanelIcon icon, std::function<void()> onTap, const QString &tooltip,
                         QWidget *parent, int iconSize)
    : QWidget(parent), m_icon(icon), m_onTap(std::move(onTap)), m_iconSize(iconSize)
{
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by the Tab key only; a mouse click does not take it from another widget.
    setFocusPolicy(Qt::TabFocus);
    repaintOnFocusChange(this);
    setFixedSize(sizeHint());
}

void HoverAction::setIcon(PanelIcon icon)
{
    m_icon = icon;
    update();
}

// The property is watched, not owned, so it must live as long as it is set here. Null ends the
// watching: assigning an empty notifier drops the former subscription.
void HoverAction::setHoverableWhenFalse(QProperty<bool> *value)
{
    m_pressedWhenFalse = value;
    m_notifier = value ? value->addNotifier([this] { update(); }) : QPropertyNotifier();
    update();
}

QSize HoverAction::sizeHint() const
{
    // Leaves 4 pixels on each side of the icon, the same offset at which paintEvent() draws it: an
    // 18-pixel icon gives a 26-pixel control. Change both together.
    return {m_iconSize + 8, m_iconSize + 8};
}

void HoverAction::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_hover || (m_pressedWhenFalse && !m_pressedWhenFalse->value()))
        paintHoverBackground(p, rect(), this);
    drawPanelIcon(p, QRectF(4, 4, m_iconSize, m_iconSize), m_icon, iconColor(this));
    paintFocusRingOf(this, p, 4);
}

void HoverAction::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void HoverAction::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void HoverAction::mousePressEvent(QMouseEvent *event)
{
    // onTapDown fires on the press and gets the global position; onTap waits for the release.
    if (event->button() == Qt::LeftButton && onTapDown)
        onTapDown(event->globalPosition().toPoint());
    // Accepting the press keeps it from the parent and makes sure the matching release arrives
    // here.
    event->accept();
}

void HoverAction::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Moving off the control before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap)
        m_onTap();
}

void HoverAction::keyPressEvent(QKeyEvent *event)
{
    // Other keys go to the base class, which leaves them for the parent to handle.
    if (!isPressKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // A menu the control opens goes below it, where a click would have put it.
    if (onTapDown)
        onTapDown(mapToGlobal(rect().bottomLeft()));
    if (m_onTap) {
        std::function<void()> tap = m_onTap; // the tap may rebuild the panel
        tap();
    }
}

// ---------------------------------------------------------------------------------------
// RefreshWidget

RefreshWidget::RefreshWidget(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    repaintOnFocusChange(this);
    setFixedSize(sizeHint());
}

QSize RefreshWidget::sizeHint() const
{
    return {26, 26};
}

bool RefreshWidget::turning() const
{
    // m_animation is a QPointer, so it turns null when a finished animation has been deleted, and
    // the answer is then false.
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// Switching off does not stop the animation: the current turn ends normally and its finished
// handler then starts no other. Repeating the same value is ignored, so it adds no extra turn.
void RefreshWidget::setSpinning(bool on)
{
    if (m_spinning == on)
        return;
    m_spinning = on;
    if (on)
        addTurn();
}

// m_turns counts the turns asked for, and the animation runs from the present angle to that many
// full circles. A call at 90 degrees in the first turn raises m_turns to 2 and sweeps from 90 to
// 720 within the same 200 ms, so the icon speeds up and does not jump back.
void RefreshWidget::addTurn()
{
    m_turns += 1;
    if (m_animation)
        m_animation->stop();
    auto *animation = new QVariantAnimation(this);
    m_animation = animation;
    animation->setStartValue(m_angle);
    animation->setEndValue(m_turns * 360.0);
    animation->setDuration(200);
    QObject::connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toDouble();
        update();
    });
    QObject::connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        // Deleted later, because the animation is still inside its own finished signal.
        animation->deleteLater();
        // The icon keeps turning while the load runs.
        if (m_spinning && m_animation == animation)
            addTurn();
    });
    animation->start();
}

void RefreshWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_hover)
        paintHoverBackground(p, rect(), this);
    // The origin moves to the centre so that the icon, drawn from -9 to 9, turns about its own
    // middle. Every whole turn ends in the resting position of 180 degrees.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(180 + m_angle);
    drawPanelIcon(p, QRectF(-9, -9, 18, 18), PanelIcon::refresh, iconColor(this));
    // The focus ring belongs to the widget's upright rectangle, so the rotation must be gone
    // before it is drawn.
    p.resetTransform();
    paintFocusRingOf(this, p, 4);
}

void RefreshWidget::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void RefreshWidget::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    tap();
}

void RefreshWidget::tap()
{
    // The turn comes before the callback, so a tap shows movement even if the callback starts no
    // load.
    addTurn();
    if (m_onTap) {
        // Called through a copy, since the callback may destroy this widget and m_onTap with it.
        // Nothing of the widget is used after the call.
        std::function<void()> onTap = m_onTap;
        onTap();
    }
}

void RefreshWidget::keyPressEvent(QKeyEvent *event)
{
    if (!isPressKey(event)) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    tap();
}

} // namespace kv
