/*
 * Puts widgets over a session's page: a layer that covers it while the session's middle is
 * blocked, a table of connection figures, and two frames the user can drag, a chat window and a
 * bar of mobile buttons. The layer and the table hold no state of their own to show; they listen
 * to a property or a model and set their visibility again on each change. A drag runs from
 * DragHandle's mouse events to Draggable::dragBy, which clamps the new position, stores it in the
 * DraggableKeyPosition and only then moves the widget from that stored value.
 */
#include "windows/remote/remote_overlays.h"

#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "views/session/overlay.h"

#include <QEvent>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace kv {

void BlockableOverlayState::applyFfi(const std::shared_ptr<BlockableOverlayState> &state,
                                     FFI &ffi)
{
    ffi.dialogManager().setOverlayState(state);
    // The session's floating chat window is drawn into the same overlay.
    ffi.chatModel().setOverlayHost(state->overlay());
    // The callback is stored in the very state it acts on, so a shared pointer captured here would
    // keep that state alive forever; the weak one lets it die, and the callback then does nothing.
    std::weak_ptr<BlockableOverlayState> weak = state;
    state->onMiddleBlocked = [weak] {
        if (auto self = weak.lock())
            self->setMiddleBlocked(false);
    };
}

BlockableOverlayLayer::BlockableOverlayLayer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("blockableOverlayLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    if (parent) {
        // No layout sizes the layer, so it watches its parent's resize events to go on covering
        // it. Without a parent it has neither geometry nor filter.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

void BlockableOverlayLayer::follow(std::shared_ptr<BlockableOverlayState> state)
{
    m_state = std::move(state);
    // Assigning the new notifier drops the one on the previous state. A notifier runs only on
    // later changes, hence the direct sync() below for the value the state already has. A null
    // state leaves an empty notifier, and sync() hides the layer.
    m_notifier = m_state ? m_state->middleBlocked.addNotifier([this] { sync(); })
                         : QPropertyNotifier();
    sync();
}

void BlockableOverlayLayer::sync()
{
    // Its place among the page's layers is the page's to keep.
    setVisible(m_state && m_state->middleBlocked.value());
}

bool BlockableOverlayLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The event is only observed: returning true would keep the parent from handling its own
    // resize.
    return false;
}

void BlockableOverlayLayer::mousePressEvent(QMouseEvent *event)
{
    // An accepted press stops here instead of passing on to the parent widget.
    event->accept();
    if (m_state && m_state->onMiddleBlocked)
        m_state->onMiddleBlocked();
}

// ---------------------------------------------------------------------------------------

QualityMonitor::QualityMonitor(QualityMonitorModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(QStringLiteral("qualityMonitor"));
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &QualityMonitorModel::changed, this, &QualityMonitor::refresh);
    refresh();
}

// Builds the rows in display order. A figure without a value shows as a dash but keeps its unit,
// so a missing delay reads "-ms". sizeHint() reserves room for exactly six rows, and paintEvent()
// picks the delay's colour by its label, so a change to the list or to that label must be made
// there too.
QList<std::pair<QString, QString>> QualityMonitor::rows() const
{
    if (!m_model)
        return {};
    const QualityMonitorData &data = m_model->data();
    const auto text = [](const std::optional<QString> &value) {
        return value ? *value : QStringLiteral("-");
    };
    QString delay = QStringLiteral("-");
    if (data.delay) {
        // No frames: the delay means nothing, it shows as 0.
        QString fps = data.fps.value_or(QString());
        // Tests for "all zeros" on text that may hold several numbers: "0 0" becomes empty and the
        // delay shows as 0, while "30 0" leaves "3" and the real delay is kept. A missing frame
        // rate counts as no frames.
        fps.remove(u' ').remove(u'0');
        delay = fps.trimmed().isEmpty() ? QStringLiteral("0") : *data.delay;
    }
    return {{QStringLiteral("Speed"), text(data.speed)},
            {QStringLiteral("FPS"), text(data.fps)},
            {QStringLiteral("Delay"), delay + QStringLiteral("ms")},
            {QStringLiteral("Target Bitrate"), text(data.targetBitrate) + QStringLiteral("kb")},
            {QStringLiteral("Codec"), text(data.codecFormat)},
            {QStringLiteral("Chroma"), text(data.chroma)}};
}

// Empty while the monitor is hidden, so that a layout gives it no room; refresh() calls
// updateGeometry() in both cases to have this asked again.
QSize QualityMonitor::sizeHint() const
{
    if (!m_model || !m_model->show())
        return {0, 0};
    return {kMaxWidth, 2 * kPadding + 6 * kRowHeight};
}

void QualityMonitor::refresh()
{
    const bool shown = m_model && m_model->show();
    setVisible(shown);
    if (shown) {
        // Sizes the widget directly, which is what counts when no layout manages it.
        resize(sizeHint());
        update();
    }
    updateGeometry();
}

void QualityMonitor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(0x96212121));
    const double inner = width() - 2 * kPadding;
    // The inner width is split into 17 parts: 8 for the label, 1 for the gap and 8 for the value.
    // With 170 pixels, the label takes 80 and the value starts at 90 and takes the last 80.
    const double part = inner / 17;
    const int labelWidth = int(part * 8);
    const int valueLeft = kPadding + int(part * 9);
    const int valueWidth = int(inner - part * 9);
    QFont font = painter.font();
    int y = kPadding;
    for (const auto &[label, value] : rows()) {
        // Each text is one line that shrinks to fit (to 11 pixels), and is cut beyond.
        auto draw = [&](const QString &text, const QRect &box, Qt::Alignment align,
                        const QColor &color) {
            QFont f = font;
            f.setPixelSize(14);
            // Starts again from 14 pixels for each text, so one long value does not shrink the
            // others.
            while (f.pixelSize() > 11 && QFontMetrics(f).horizontalAdvance(text) > box.width())
                f.setPixelSize(f.pixelSize() - 1);
            painter.setFont(f);
            painter.setPen(color);
            painter.drawText(box, align | Qt::AlignVCenter,
                             QFontMetrics(f).elidedText(text, Qt::ElideRight, box.width()));
        };
        draw(label, QRect(kPadding, y, labelWidth, kRowHeight), Qt::AlignRight,
             QColor::fromRgb(0xD2D2D2));
        draw(value, QRect(valueLeft, y, valueWidth, kRowHeight), Qt::AlignLeft,
             label == u"Delay" ? QColor::fromRgb(0x4CAF50) : QColor(Qt::white));
        y += kRowHeight;
    }
}

} // namespace kv

// ---------------------------------------------------------------------------------------
// Dragged frames

namespace kv {

// The exact size is kept beside the widget's rounded one: a height of 38.25 gives a widget 38
// pixels high, while dragBy() clamps with 38.25.
Draggable::Draggable(DraggableKeyPosition &position, QSizeF size, QWidget *parent)
    : QWidget(parent), m_position(&position), m_size(size)
{
    resize(size.toSize());
}

// Only the widget's place is rounded to whole pixels, not the stored position. Raising it puts the
// frame above its siblings each time it is placed.
void Draggable::place()
{
    if (m_position)
        move(m_position->position().toPoint());
    raise();
}

// Moves the frame by delta but stops it at the parent's edges. In a view 800 wide, a frame 200
// wide at x 550 dragged by 100 would end at 850, so x becomes 600. onMoved runs last and gets the
// clamped position, not the one asked for.
void Draggable::dragBy(QPointF delta)
{
    if (!m_position || !parentWidget())
        return;
    const QSizeF view = parentWidget()->size();
    const QPointF at = m_position->position();
    double x = at.x() + delta.x();
    if (x + m_size.width() > view.width())
        x = view.width() - m_size.width();
    else if (x < 0)
        x = 0;
    double y = at.y() + delta.y();
    if (y + m_size.height() > view.height())
        y = view.height() - m_size.height();
    else if (y < 0)
        y = 0;
    m_position->update(QPointF(x, y));
    place();
    if (onMoved)
        onMoved(QPointF(x, y));
}

DragHandle::DragHandle(Draggable &frame, QWidget *parent) : QWidget(parent), m_frame(&frame)
{
    setCursor(Qt::SizeAllCursor);
}

void DragHandle::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates are needed because the handle moves along with its frame: after a step of
    // 10 pixels, the pointer is back at the same local position and a local difference would be
    // lost.
    m_last = event->globalPosition();
    event->accept();
}

void DragHandle::mouseMoveEvent(QMouseEvent *event)
{
    // Without a press on the handle itself there is no starting point. This also covers a drag
    // begun on a GlyphButton, whose unhandled moves are passed up to the handle.
    if (!m_last || !m_frame)
        return;
    const QPointF now = event->globalPosition();
    m_frame->dragBy(now - *m_last);
    // Advances even when the frame was stopped at an edge. If the pointer overshoots by 50 pixels
    // and then returns by 10, the frame moves back 10 at once.
    m_last = now;
    event->accept();
}

void DragHandle::mouseReleaseEvent(QMouseEvent *event)
{
    m_last.reset();
    event->accept();
}

namespace {

// A glyph button of the overlays: draws its glyph in a colour, runs its action on a click.
class GlyphButton : public QWidget {
public:
    using Glyph = std::function<void(QPainter &, const QRectF &)>;
    GlyphButton(Glyph glyph, QString tip, std::function<void()> onTap, int box, QWidget *parent)
        : QWidget(parent), m_glyph(std::move(glyph)), m_onTap(std::move(onTap))
    {
        setFixedSize(box, box);
        setToolTip(tip);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(128, 128, 128, 60));
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        m_glyph(painter, QRectF(rect()));
    }
    // paintEvent() draws the hover disc from underMouse(), so entering and leaving must each ask
    // for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    // Accepting the press keeps it from the DragHandle the button sits on, which would otherwise
    // start a drag.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // A release outside the button cancels the click. The action may be empty.
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    Glyph m_glyph;
    std::function<void()> m_onTap;
};

} // namespace

DraggableChatWindow::DraggableChatWindow(WindowContext &context, QPointF initial, QWidget *body,
                                         std::function<void()> onClose, QWidget *parent)
    : Draggable(DraggablePositions::of(context).chat, QSizeF(kWidth, kHeight), parent),
      m_body(body)
{
    setObjectName(QStringLiteral("draggableChatWindow"));
    setAutoFillBackground(true);
    // The initial place counts only while the stored position is invalid; otherwise the window
    // opens where that position says.
    if (m_position && m_position->isInvalid())
        m_position->update(initial);
    auto *column = new QVBoxLayout(this);
    // Leaves one pixel on each side for the border that paintEvent() draws.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    auto *title = new DragHandle(*this, this);
    title->setObjectName(QStringLiteral("chatTitleBar"));
    // With the margin of 1, the title covers rows 1 to 38, and paintEvent() draws its separator on
    // row 38; the two numbers must change together.
    title->setFixedHeight(38);
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(15, 8, 2, 8);
    row->setSpacing(6);
    auto *icon = new GlyphButton(
        [this](QPainter &p, const QRectF &box) {
            // A chat bubble, outlined, in the primary colour (faded with the title).
            QColor primary = themeOf(this).primary;
            primary.setAlphaF(focused.value() ? 1.0 : 0.4);
            p.setPen(QPen(primary, 1.6));
            p.setBrush(Qt::NoBrush);
            const QRectF bubble = box.adjusted(2, 3, -2, -6);
            p.drawRoundedRect(bubble, 3, 3);
            QPolygonF tail;
            tail << QPointF(bubble.left() + 4, bubble.bottom())
                 << QPointF(bubble.left() + 4, box.bottom() - 1)
                 << QPointF(bubble.left() + 9, bubble.bottom());
            p.drawPolyline(tail);
        },
        QString(), {}, 20, title);
    icon->setCursor(Qt::SizeAllCursor);
    row->addWidget(icon);
    auto *label = new QLabel(translate(context, QStringLiteral("Chat")), title);
    label->setObjectName(QStringLiteral("chatTitle"));
    row->addWidget(label);
    row->addStretch();
    auto *close = new GlyphButton(
        [this](QPainter &p, const QRectF &box) {
            p.setPen(QPen(themeOf(this).icon, 1.4));
            // A 12 pixel square centred in the button: in a box of 32 it runs from 10 to 22 both
            // ways.
            const QRectF x = QRectF(0, 0, 12, 12).translated(box.center() - QPointF(6, 6));
            p.drawLine(x.topLeft(), x.bottomRight());
            p.drawLine(x.topRight(), x.bottomLeft());
        },
        translate(context, QStringLiteral("Close")), std::move(onClose), 32, title);
    close->setObjectName(QStringLiteral("chatClose"));
    row->addWidget(close);
    column->addWidget(title);
    // The window becomes the body's Qt parent and so deletes it along with itself, unless the body
    // is given another parent first.
    body->setParent(this);
    column->addWidget(body, 1);
    // Must be set before refreshTitle() runs, which uses the label without a check.
    m_title = label;
    m_focusNotifier = focused.addNotifier([this] { refreshTitle(); });
    refreshTitle();
    place();
}

void DraggableChatWindow::refreshTitle()
{
    QPalette pal = m_title->palette();
    QColor text = themeOf(this).text;
    text.setAlphaF(focused.value() ? 1.0 : 0.4);
    pal.setColor(QPalette::WindowText, text);
    m_title->setPalette(pal);
    // Repaints the children over the window too, among them the icon, which reads the focus state
    // only when it is drawn.
    update();
}

void DraggableChatWindow::paintEvent(QPaintEvent *)
{
    // The window takes its colours from the theme of the window it is in (the page below it
    // paints black), also after a change of theme.
    const ThemeData &theme = themeOf(this);
    // The comparison matters: setting a palette asks for another repaint, so doing it on every
    // paint would never end. The title has its own text colour, which the window's palette does
    // not replace, so it is refreshed separately.
    if (palette().color(QPalette::Window) != theme.pageBackground) {
        setPalette(theme.palette());
        refreshTitle();
    }
    QPainter painter(this);
    painter.fillRect(rect(), theme.pageBackground);
    QColor hint = theme.hint;
    hint.setAlphaF(0.4);
    painter.fillRect(QRect(1, 38, width() - 2, 1), hint);
    painter.setPen(QColor::fromRgba(0xFFCCCCCC));
    // An outline one pixel wide reaches one pixel past the rectangle's size, so it is made smaller
    // by one to keep the right and bottom edges inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void DraggableChatWindow::mousePressEvent(QMouseEvent *event)
{
    // The change reaches refreshTitle() through the notifier. Presses on the title bar are
    // accepted by its DragHandle and do not arrive here.
    focused = true;
    QWidget::mousePressEvent(event);
}

double mobileActionsScale(double canvasScale)
{
    return std::max(0.85, canvasScale * 2);
}

DraggableMobileActions::DraggableMobileActions(DraggableKeyPosition &position, double scale,
                                               std::function<void()> onBack,
                                               std::function<void()> onHome,
                                               std::function<void()> onRecent,
                                               std::function<void()> onHide, QWidget *parent)
    : Draggable(position, QSizeF(200 * scale, 45 * scale), parent), m_scale(scale)
{
    setObjectName(QStringLiteral("mobileActions"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *handle = new DragHandle(*this, this);
    // The handle fills the whole frame, already sized by the base constructor, so the bar can be
    // dragged by any spot that is not a button.
    handle->setGeometry(rect());
    auto *row = new QHBoxLayout(handle);
    row->setContentsMargins(int(6 * scale), 0, int(6 * scale), 0);
    const int box = int(std::round(32 * scale));
    const double icon = 24 * scale;
    auto pen = [icon](QPainter &p) { p.setPen(QPen(Qt::white, std::max(1.5, icon / 10))); };
    // The glyph's drawing area: the icon square centred in the button, less a fifth on each side.
    // At scale 1 that is 24 less 4.8 twice, or 14.4 pixels. Glyphs take this helper and the pen by
    // value, since they run long after the constructor has returned.
    auto inner = [icon](const QRectF &b) {
        return QRectF(0, 0, icon, icon).translated(b.center() - QPointF(icon / 2, icon / 2))
            .adjusted(icon / 5, icon / 5, -icon / 5, -icon / 5);
    };
    auto add = [&](GlyphButton::Glyph glyph, const char *name, std::function<void()> tap) {
        auto *button = new GlyphButton(std::move(glyph), QString(), std::move(tap), box, handle);
        button->setObjectName(QLatin1String(name));
        row->addWidget(button);
    };
    // Equal stretches before, between and after the items spread them evenly over whatever width
    // the scale gives.
    row->addStretch();
    add([pen, inner](QPainter &p, const QRectF &b) {
            pen(p);
            const QRectF r = inner(b);
            p.drawLine(QPointF(r.right(), r.top()), QPointF(r.left(), r.center().y()));
            p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.bottom()));
        },
        "mobileBack", std::move(onBack));
    row->addStretch();
    add([pen, inner](QPainter &p, const QRectF &b) {
            pen(p);
            p.drawEllipse(inner(b));
        },
        "mobileHome", std::move(onHome));
    row->addStretch();
    add([inner](QPainter &p, const QRectF &b) {
            const QRectF r = inner(b);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            // Puts the dots at one sixth, one half and five sixths of the height: 2.4, 7.2 and 12
            // in an area of 14.4, each with a radius of 1.6.
            for (int i = 0; i < 3; ++i)
                p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * (i + 0.5) / 3),
                              r.width() / 9, r.width() / 9);
        },
        "mobileRecent", std::move(onRecent));
    row->addStretch();
    auto *divider = new QWidget(handle);
    divider->setObjectName(QStringLiteral("mobileDivider"));
    divider->setFixedWidth(2);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 255, 160));
    divider->setPalette(pal);
    // Ten pixels short of the bar at top and bottom: 25 at scale 1, 18 at 0.85. The lower limit
    // keeps the height positive at very small scales.
    divider->setFixedHeight(std::max(1, int(45 * scale) - 20));
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addStretch();
    add([pen, inner](QPainter &p, const QRectF &b) {
            pen(p);
            const QRectF r = inner(b);
            p.drawLine(QPointF(r.left(), r.top() + r.height() / 4), r.center() + QPointF(0, r.height() / 4));
            p.drawLine(r.center() + QPointF(0, r.height() / 4), QPointF(r.right(), r.top() + r.height() / 4));
        },
        "mobileHide", std::move(onHide));
    row->addStretch();
    place();
}

void DraggableMobileActions::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0x660071FF));
    // The corners grow with the bar, so its shape is the same at every scale.
    painter.drawRoundedRect(QRectF(rect()), 15 * m_scale, 15 * m_scale);
}

} // namespace kv
