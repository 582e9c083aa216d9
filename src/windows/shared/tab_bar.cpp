/*
 * Shows a window's tabs in a bar and the page of the chosen one below it. The controller holds the
 * tabs and the selection; when it reports a change, DesktopTab first matches the pages to the tab
 * keys, then has the strip delete its tab views and build new ones. The strip scrolls these
 * sideways and publishes in invisibleTabKeys which tabs are not wholly in view, and the drop-down
 * button reads that list both to show itself and to fill its popup. Clicks, keys and list rows act
 * through the controller or a tab's own callbacks, which can delete the very view that was
 * clicked.
 */
#include "windows/shared/tab_bar.h"

#include "models/window/theme.h"
#include "views/controls/focus_ring.h"
#include "views/controls/tooltip_delay.h"

#include "views/controls/small_views.h"
#include "views/menus/popup_menu.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/multi_window_host.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtMath>

namespace kv {

// --- Icons ---

namespace {

// The points are fractions of the box, so the house scales with it. The steps at 0.42 and 0.58 cut
// the doorway into the outline itself, which lets one path serve both the filled and the stroked
// form.
void drawHome(QPainter &p, const QRectF &b, const QColor &c, bool filled)
{
    const double w = b.width(), h = b.height();
    QPainterPath path;
    path.moveTo(b.left() + w * 0.5, b.top() + h * 0.12);
    path.lineTo(b.left() + w * 0.08, b.top() + h * 0.5);
    path.lineTo(b.left() + w * 0.2, b.top() + h * 0.5);
    path.lineTo(b.left() + w * 0.2, b.top() + h * 0.88);
    path.lineTo(b.left() + w * 0.42, b.top() + h * 0.88);
    path.lineTo(b.left() + w * 0.42, b.top() + h * 0.64);
    path.lineTo(b.left() + w * 0.58, b.top() + h * 0.64);
    path.lineTo(b.left() + w * 0.58, b.top() + h * 0.88);
    path.lineTo(b.left() + w * 0.8, b.top() + h * 0.88);
    path.lineTo(b.left() + w * 0.8, b.top() + h * 0.5);
    path.lineTo(b.left() + w * 0.92, b.top() + h * 0.5);
    path.closeSubpath();
    if (filled) {
        p.fillPath(path, c);
    } else {
        // The line is a twelfth of the width, 1.5 pixels in an 18-pixel box, and stays at 1 pixel
        // in boxes narrower than 12. The miter join keeps the corners sharp.
        p.setPen(QPen(c, std::max(1.0, w / 12), Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawPath(path);
    }
}

// Drawn upright around the origin and turned by 45 degrees about the middle of the box. Lengths
// come from the width alone, so the box should be square. The move and the turn stay in the
// painter until restore.
void drawSpanner(QPainter &p, const QRectF &b, const QColor &c, bool filled)
{
    const double w = b.width();
    p.save();
    p.translate(b.center());
    p.rotate(45);
    QPainterPath path;
    // The handle, then the open head.
    path.addRoundedRect(QRectF(-w * 0.09, -w * 0.05, w * 0.18, w * 0.5), w * 0.06, w * 0.06);
    QPainterPath head;
    head.addEllipse(QPointF(0, -w * 0.2), w * 0.24, w * 0.24);
    // The jaw reaches from -0.48 to -0.24 of the width while the head's top lies at -0.44, so the
    // cut goes through the rim and leaves the head open.
    QPainterPath jaw;
    jaw.addRect(QRectF(-w * 0.08, -w * 0.48, w * 0.16, w * 0.24));
    // The handle and the head are joined before the cut: they overlap, and stroked apart they
    // would show lines inside the figure.
    path = path.united(head).subtracted(jaw);
    if (filled) {
        p.fillPath(path, c);
    } else {
        p.setPen(QPen(c, std::max(1.0, w / 14)));
        p.drawPath(path);
    }
    p.restore();
}

// A disc of 0.7 r with eight teeth and a hole. A tooth runs from r in to 0.6 r, below the disc's
// edge, so no gap opens between them. The hole is taken out last, after the teeth are joined on.
void drawGear(QPainter &p, const QRectF &b, const QColor &c)
{
    const double r = b.width() / 2;
    p.save();
    p.translate(b.center());
    QPainterPath gear;
    gear.addEllipse(QPointF(0, 0), r * 0.7, r * 0.7);
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRect(QRectF(-r * 0.16, -r, r * 0.32, r * 0.4));
        gear = gear.united(QTransform().rotate(i * 45).map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(QPointF(0, 0), r * 0.3, r * 0.3);
    p.fillPath(gear.subtracted(hole), c);
    p.restore();
}

} // namespace

// The returned function holds only the glyph, so it can be stored and called at any later paint.
// It sets antialiasing for the helpers above and restores the painter, so pen and hints do not
// leak into what the caller draws next.
TabIcon tabbarIcon(TabbarGlyph glyph)
{
    return [glyph](QPainter &p, const QRectF &b, const QColor &c) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double w = b.width();
        switch (glyph) {
        case TabbarGlyph::homeSharp:
        case TabbarGlyph::homeOutlined:
            drawHome(p, b, c, glyph == TabbarGlyph::homeSharp);
            break;
        case TabbarGlyph::buildSharp:
        case TabbarGlyph::buildOutlined:
            drawSpanner(p, b, c, glyph == TabbarGlyph::buildSharp);
            break;
        case TabbarGlyph::add:
            // In a 12-pixel box the line is 1.5 pixels wide. Its ends stop 1.2 pixels short of the
            // edge, which leaves room for the round caps of 0.75 pixels.
            p.setPen(QPen(c, std::max(1.2, w / 8), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(b.center().x(), b.top() + w * 0.1),
                       QPointF(b.center().x(), b.bottom() - w * 0.1));
            p.drawLine(QPointF(b.left() + w * 0.1, b.center().y()),
                       QPointF(b.right() - w * 0.1, b.center().y()));
            break;
        case TabbarGlyph::settings:
            drawGear(p, b, c);
            break;
        case TabbarGlyph::arrowDropDown: {
            QPainterPath path;
            path.moveTo(b.left() + w * 0.15, b.top() + w * 0.35);
            path.lineTo(b.right() - w * 0.15, b.top() + w * 0.35);
            path.lineTo(b.center().x(), b.top() + w * 0.72);
            path.closeSubpath();
            p.fillPath(path, c);
            break;
        }
        case TabbarGlyph::close:
            // Inset by 0.28 of the width on each side: in the 18-pixel box of a tab's mark the
            // cross starts about 5 pixels in and leaves a margin for the hover circle around it.
            p.setPen(QPen(c, std::max(1.2, w / 10), Qt::SolidLine, Qt::RoundCap));
            p.drawLine(b.topLeft() + QPointF(w * 0.28, w * 0.28),
                       b.bottomRight() - QPointF(w * 0.28, w * 0.28));
            p.drawLine(QPointF(b.right() - w * 0.28, b.top() + w * 0.28),
                       QPointF(b.left() + w * 0.28, b.bottom() - w * 0.28));
            break;
        }
        p.restore();
    };
}

// --- ActionIcon ---

ActionIcon::ActionIcon(WindowContext &context, Fields fields, QWidget *parent)
    : QWidget(parent), m_context(context), m_fields(std::move(fields))
{
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    setToolTip(m_fields.message ? translate(context, *m_fields.message) : QString());
    setToolTipDelay(this, std::chrono::seconds(1));
    // Without onTap the icon is only a picture: no hand cursor, no place in the Tab chain, no
    // hover background, and grey in paintEvent.
    if (m_fields.onTap) {
        setCursor(Qt::PointingHandCursor);
        // Reached with Tab, pressed with Space or Enter, like a button.
        setFocusPolicy(Qt::TabFocus);
        repaintOnFocusChange(this);
    }
    // The notifier is kept in a member because the subscription ends when the notifier is
    // destroyed; as a local it would be gone at the end of the constructor.
    m_hoverNotifier = hover.addNotifier([this] { update(); });
}

QSize ActionIcon::sizeHint() const
{
    // Rounded up, so that a fractional box size never cuts the icon: 26.5 gives 27.
    const int side = qCeil(m_fields.boxSize);
    return {side, side};
}

void ActionIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const TabbarTheme &theme = m_context.theme().tabbar();
    const bool active = bool(m_fields.onTap);
    if (active && hover.value())
        painter.fillRect(rect(), m_fields.isClose ? QColor(0xFFC42B1C) : theme.hoverColor);
    // Grey when there is nothing to tap, white on the red background of a hovered close icon, else
    // the theme's colour. The theme is read at each paint, so a repaint is enough to take over new
    // colours.
    QColor color = !active                               ? QColor(0xFF9E9E9E)
                   : (hover.value() && m_fields.isClose) ? QColor(Qt::white)
                                                         : theme.unSelectedIconColor;
    const double s = m_fields.iconSize;
    // Centred with fractions kept: an icon of 12 in a box of 27 starts at 7.5.
    const QRectF box((width() - s) / 2, (height() - s) / 2, s, s);
    if (m_fields.icon)
        m_fields.icon(painter, box, color);
    // The keyboard's place.
    paintFocusRingOf(this, painter, 4);
}

void ActionIcon::keyPressEvent(QKeyEvent *event)
{
    if (m_fields.onTap && isPressKey(event)) {
        event->accept();
        // A key has no press position, so the lower left corner stands in for it. It must go out
        // before the tap, because the drop-down button opens its list at the point it last got
        // here.
        if (m_fields.onTapDown)
            m_fields.onTapDown(mapToGlobal(rect().bottomLeft()));
        // Called from a copy: if the tap ends with this icon deleted, m_fields goes with it, and
        // the function must not be destroyed while it runs.
        std::function<void()> tap = m_fields.onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ActionIcon::enterEvent(QEnterEvent *)
{
    // An icon without onTap never becomes hovered, while leaving clears the state in any case.
    if (m_fields.onTap)
        hover = true;
}

void ActionIcon::leaveEvent(QEvent *)
{
    hover = false;
}

void ActionIcon::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // The position goes out at the press, but the tap waits for the release, and only inside the
    // icon: sliding off before letting go cancels it.
    if (event->button() == Qt::LeftButton && m_fields.onTapDown)
        m_fields.onTapDown(event->globalPosition().toPoint());
}

void ActionIcon::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_fields.onTap) {
        std::function<void()> tap = m_fields.onTap;
        tap();
    }
}

ActionIcon *addButton(WindowContext &context, QWidget *parent)
{
    ActionIcon::Fields fields;
    fields.message = QStringLiteral("New Connection");
    fields.icon = tabbarIcon(TabbarGlyph::add);
    fields.iconSize = 12;
    fields.boxSize = 27;
    // The id is copied into the handler, which therefore needs neither the context nor the button
    // when it runs. The request goes to the main window and carries this window's id.
    const int self = context.windowId();
    fields.onTap = [self] {
        startTask(MultiWindowHost::instance().invokeMethod(
                      kMainWindowId, QStringLiteral("main_window_on_top"), QString(), self),
                  QStringLiteral("invokeMethod: "));
    };
    return new ActionIcon(context, std::move(fields), parent);
}

// --- showRightMenu ---

std::function<void()> showRightMenu(std::function<QWidget *(std::function<void()> close)> builder,
                                    const QPoint &position)
{
    // The popup has no parent and nobody else owns it: WA_DeleteOnClose frees it once it closes,
    // whichever way that happens. That is why callers get a function to close it and not a
    // pointer.
    auto *window =
        new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // No translucent top-level: without a compositor it would show what lay behind it when
    // it opened. The builder's view paints the whole menu.
    QPointer<QWidget> alive(window);
    // The guarded pointer turns to null when the popup is deleted, so this may be called late or
    // more than once. The builder gets the same function that is returned, for entries that close
    // their menu.
    std::function<void()> close = [alive] {
        if (alive)
            alive->close();
    };
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget *view = builder(close))
        layout->addWidget(view);
    // The size must be final before the move, because keptOnScreen shifts the position by it.
    window->adjustSize();
    window->move(keptOnScreen(position, window->size()));
    window->show();
    // A forgotten menu closes by itself after 300 seconds. The timer is bound to the popup, so it
    // does nothing once the popup is deleted.
    QTimer::singleShot(std::chrono::seconds(300), window, close);
    return close;
}

// --- One tab ---

namespace {

// The close mark of a tab: an 18-pixel box that stays when the mark is hidden.
class TabCloseButton : public QWidget {
public:
    // The theme is kept as a reference and must outlive the mark. The selected state is fixed
    // here; a change of selection reaches the mark through a new one, built with its tab.
    TabCloseButton(const TabbarTheme &theme, bool selected, std::function<void()> onClose,
                   QWidget *parent)
        : QWidget(parent), m_theme(theme), m_selected(selected), m_onClose(std::move(onClose))
    {
        setFixedSize(18, 18);
        setAttribute(Qt::WA_Hover);
    }
    // Not the widget's own visibility: the box keeps its 18 pixels in the row, so the caption does
    // not jump when the mouse comes and goes.
    void setShown(bool shown)
    {
        m_shown = shown;
        setCursor(shown ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    bool shown() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_shown)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_theme.closeHoverColor);
            painter.drawEllipse(rect());
        }
        tabbarIcon(TabbarGlyph::close)(painter, QRectF(rect()),
                                       m_selected ? m_theme.selectedIconColor
                                                  : m_theme.unSelectedIconColor);
    }
    // The circle is drawn from underMouse(), so crossing the edge has to cause a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    // The press and the release stay here even while the mark is not shown, so a click on the
    // empty box of a tab that cannot be closed does not select the tab either.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_shown && event->button() == Qt::LeftButton &&
            rect().contains(event->position().toPoint()) && m_onClose) {
            std::function<void()> close = m_onClose;
            close();
        }
    }

private:
    const TabbarTheme &m_theme;
    bool m_selected;
    std::function<void()> m_onClose;
    bool m_shown = false;
};

// An icon of the tab bar drawn at a size in one colour.
class IconView : public QWidget {
public:
    // The icon must be set, as painting calls it without a test. TabView makes this view only when
    // the tab has both of its icons.
    IconView(TabIcon icon, QColor color, int size, QWidget *parent)
        : QWidget(parent), m_icon(std::move(icon)), m_color(color)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        m_icon(painter, QRectF(rect()), m_color);
    }

private:
    TabIcon m_icon;
    QColor m_color;
};

// One tab as it stood when the strip was built: index, selection, colours and width are fixed in
// the constructor, and any change of them comes as a new view. Only the caption follows its
// property while the view lives. The view keeps a reference to the bar, which must outlive it.
class TabView : public QWidget {
public:
    TabView(DesktopTab &bar, int index, const TabInfo &tab, int selected, QWidget *parent)
        : QWidget(parent), m_bar(bar), m_key(tab.key), m_index(index), m_closable(tab.closable),
          m_selected(index == selected)
    {
        setObjectName(QStringLiteral("tab:") + tab.key);
        setAttribute(Qt::WA_Hover);
        const TabbarTheme &theme = bar.theme();
        const bool mainKind =
            bar.tabType() == DesktopTabType::main || bar.tabType() == DesktopTabType::install;
        // One pixel lower for these two kinds, whose bar leaves the last of its 28 pixels to the
        // line below.
        setFixedHeight(mainKind ? 27 : 28);
        // The handlers capture the controller and the index but not this view, because a change of
        // the controller's tabs deletes the view while its click is still running. The index is
        // good until the next rebuild, which also replaces the handlers.
        DesktopTabController *controller = &bar.controller();
        const int at = index;
        std::function<void()> onTap = tab.onTap;
        m_onClick = [controller, at, onTap] {
            // A jump that could not be made taps nothing.
            if (controller->jumpTo(at) && onTap)
                onTap();
        };
        std::function<void()> onCloseButton = tab.onCloseButton;
        // A tab's own close handler replaces the removal and does not come on top of it: with one
        // set, the tab goes away only if that handler sees to it.
        std::function<void()> onClose = [controller, at, onCloseButton] {
            if (onCloseButton)
                onCloseButton();
            else
                controller->remove(at);
        };
        m_onClose = onClose;

        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 0, 0);
        row->setSpacing(0);

        // The icon (only with both icons) and the caption.
        QWidget *icon = nullptr;
        if (tab.selectedIcon && tab.unselectedIcon)
            icon = new IconView(
                m_selected ? tab.selectedIcon : tab.unselectedIcon,
                m_selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor, 18, this);
        // With a labelGetter this is a shared property that can change later; without one it just
        // holds the tab's label.
        m_caption = bar.captionOf(tab.label);
        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("tabCaption"));
        // Through the caption's own style rule: the application's rule for every view's text
        // would win over a palette, and every caption would read as the selected one.
        label->setStyleSheet(
            QStringLiteral("QLabel#tabCaption { color: %1; }")
                .arg((m_selected ? theme.selectedTextColor : theme.unSelectedTextColor)
                         .name(QColor::HexArgb)));
        label->setAlignment(Qt::AlignCenter);
        const int maxWidth = bar.options().maxLabelWidth.value_or(200);
        WindowContext *context = &bar.context();
        const bool tooltip = bar.tabType() != DesktopTabType::main;
        // Translates first and cuts afterwards, since the width that counts is that of the
        // translated text. The tooltip has the uncut text, except in the main window, where tabs
        // have none.
        auto updateCaption = [label, context, maxWidth, tooltip, caption = m_caption] {
            const QString text = translate(*context, caption->value());
            label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxWidth));
            label->setToolTip(tooltip ? text : QString());
        };
        // Run once by hand, because the notifier reports only later changes.
        updateCaption();
        // As a member the notifier is destroyed before the label, which goes with the children in
        // QWidget's destructor, so the update never writes to a deleted label.
        m_captionNotifier = m_caption->addNotifier(updateCaption);

        QWidget *content;
        if (bar.options().tabBuilder) {
            // The builder has to place the label and the icon itself, and the icon is null for a
            // tab without both icons. It must return a view, as the result is used without a test.
            content = bar.options().tabBuilder(tab.key, icon, label, TabThemeConf{18}, this);
        } else {
            content = new QWidget(this);
            auto *inner = new QHBoxLayout(content);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(0);
            if (icon) {
                icon->setParent(content);
                inner->addWidget(icon);
                inner->addSpacing(5);
            }
            label->setParent(content);
            inner->addWidget(label);
        }
        content->installEventFilter(this);
        m_content = content;
        row->addWidget(content, 0, Qt::AlignVCenter);
        row->addSpacing(10);
        m_close = new TabCloseButton(theme, m_selected, onClose, this);
        row->addWidget(m_close, 0, Qt::AlignVCenter);
        row->addSpacing(5);
        // The divider, but not beside the selected tab.
        m_divider = !(m_selected || index == selected - 1);
        // The line gets a pixel of its own at the right end. With tab 2 selected, tabs 1 and 2
        // have no line, while tabs 0 and 3 keep theirs.
        if (m_divider)
            row->addSpacing(1);
        // The tab keeps its width when its content is hidden.
        setFixedWidth(sizeHint().width());
    }

    const QString &key() const { return m_key; }
    bool closable() const { return m_closable; }
    void click()
    {
        // A copy, since the jump can rebuild the strip and delete this view, and m_onClick with
        // it, before the function has returned.
        std::function<void()> click = m_onClick;
        click();
    }
    void close()
    {
        std::function<void()> close = m_onClose;
        close();
    }
    // A tab the strip shows only in part draws no caption, icon or close mark: no letter is
    // cut at the strip's edge, and the list of hidden tabs names it.
    void setClipped(bool clipped)
    {
        // Called for every tab at each step of a scroll, so an unchanged state must cost nothing.
        // Hiding the content does not move the tabs, because the width is fixed.
        if (clipped == m_clipped)
            return;
        m_clipped = clipped;
        m_content->setVisible(!clipped);
        m_close->setVisible(!clipped);
        update();
    }
    bool clipped() const { return m_clipped; }

protected:
    // Sees the events of the content alone, so a right click opens the menu over the caption and
    // icon but not over the margins or the close mark. Other events pass on, and a left press
    // reaches the tab as usual.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton && m_bar.options().tabMenuBuilder) {
                auto builder = m_bar.options().tabMenuBuilder;
                const QString key = m_key;
                showRightMenu([builder, key](std::function<void()>) { return builder(key); },
                              mouse->globalPosition().toPoint());
                return true;
            }
        }
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const TabbarTheme &theme = m_bar.theme();
        if (m_selected) {
            painter.fillRect(rect(), theme.selectedTabBackgroundColor);
            if (m_bar.options().selectedBorderColor)
                painter.fillRect(QRect(0, height() - 2, width(), 2),
                                 *m_bar.options().selectedBorderColor);
        }
        // Ten pixels stay free above and below, so the line is 8 pixels tall in a 28-pixel tab.
        if (m_divider)
            painter.fillRect(QRect(width() - 1, 10, 1, height() - 20), theme.dividerColor);
        // The strip holds the focus, not the tab, so the tab asks whether the strip's place is its
        // own index. A clipped tab draws no ring, as part of it would be cut off.
        if (!m_clipped && m_bar.strip()->focusedTab() == m_index)
            paintFocusRing(painter, QRectF(rect()), 4);
    }
    // Moving on to a child does not leave the tab, so the mark stays shown while the mouse travels
    // to it.
    void enterEvent(QEnterEvent *) override { m_close->setShown(m_closable); }
    void leaveEvent(QEvent *) override { m_close->setShown(false); }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Taken here, so that a drag on a tab does not move the window.
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            std::function<void()> click = m_onClick;
            click();
        }
    }

private:
    DesktopTab &m_bar;
    QString m_key;
    int m_index;
    bool m_closable;
    bool m_selected;
    bool m_divider = false;
    bool m_clipped = false;
    QWidget *m_content = nullptr;
    std::function<void()> m_onClick;
    std::function<void()> m_onClose;
    // Declared before its notifier: members are destroyed in reverse order, so the notifier lets
    // go while the property still exists.
    std::shared_ptr<QProperty<QString>> m_caption;
    QPropertyNotifier m_captionNotifier;
    TabCloseButton *m_close = nullptr;
};

} // namespace

// --- The strip ---

DesktopTabStrip::DesktopTabStrip(DesktopTab &tab, QWidget *parent)
    : QScrollArea(parent), m_tab(tab), m_row(new QWidget)
{
    setObjectName(QStringLiteral("tabStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(m_row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The row always takes the size its tabs ask for and, with setWidgetResizable(false), is not
    // stretched to the viewport. The scroll range follows from the difference between the two
    // widths.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The scroll area takes ownership of the row, which was made without a parent.
    setWidget(m_row);
    m_scrollDebounce.setSingleShot(true);
    m_scrollDebounce.setInterval(kScrollDebounceMs);
    // Runs once the wheel has rested. One notch downwards gives a delta of 20 and so moves the
    // strip by 50 pixels towards the last tab.
    connect(&m_scrollDebounce, &QTimer::timeout, this, [this] {
        animateTo(horizontalScrollBar()->value() + qRound(2.5 * m_pendingDelta), kWheelAnimationMs);
    });
    // Every scroll ends up here, including each step of an animation, so tabs are clipped and
    // unclipped while they move.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &DesktopTabStrip::updateVisibility);
    m_controller = &tab.controller();
    m_controller->attachStrip(this);
}

DesktopTabStrip::~DesktopTabStrip()
{
    if (m_controller)
        m_controller->detachStrip(this);
}

// Deletes the old views at once, not on a later turn. A pointer to a tab view is therefore good
// only until the next call, and handlers that can lead here run from copies.
void DesktopTabStrip::rebuild()
{
    for (QWidget *view : std::as_const(m_tabViews))
        delete view;
    m_tabViews.clear();
    const DesktopTabController &controller = m_tab.controller();
    const DesktopTabType type = controller.tabType();
    const int count = controller.length();
    // An install window never shows tabs, nor does a main window with just one. The views are then
    // empty although the controller has tabs, so an index has to be checked against m_tabViews,
    // not against the controller's length.
    const bool hidden =
        type == DesktopTabType::install || (type == DesktopTabType::main && count == 1);
    if (!hidden) {
        for (int i = 0; i < count; ++i) {
            auto *view = new TabView(m_tab, i, controller.state().tabs[i],
                                     controller.state().selected, m_row);
            m_row->layout()->addWidget(view);
            view->show();
            m_tabViews << view;
        }
    }
    m_row->adjustSize();
    // As wide as its tabs, at most the room the bar leaves it.
    setMaximumWidth(std::max(1, m_row->sizeHint().width()));
    // A stop of the Tab chain while it shows tabs.
    setFocusPolicy(m_tabViews.isEmpty() ? Qt::NoFocus : Qt::TabFocus);
    // While the user is moving among the tabs with the keyboard, the place stays where it is;
    // otherwise it follows the selection, so that Tab enters at the selected tab.
    if (!hasFocus())
        m_focusIndex = controller.state().selected;
    // Tabs may have gone, so the place is brought back into range. The inner max keeps the upper
    // bound from being -1 without views, as clamp needs bounds in order.
    m_focusIndex = std::clamp(m_focusIndex, 0, std::max(0, int(m_tabViews.size()) - 1));
    // The new views clip at once where they stand; the strip has its width on the next turn.
    updateVisibility();
    QTimer::singleShot(0, this, [this] {
        // The selected tab stays in view (a tab added or removed); a strip not yet shown
        // shows it from the start.
        ensureTabShown(m_tab.controller().state().selected, isVisible() ? 300 : 0);
        updateVisibility();
    });
}

int DesktopTabStrip::focusedTab() const
{
    // With no keyboard focus the answer is -1, which equals no tab's index, so no tab draws a
    // ring.
    return showsKeyboardFocus(this) && !m_tabViews.isEmpty() ? m_focusIndex : -1;
}

// Moves the ring and leaves the selection alone; only a press key selects. The index is held to
// the ends, so the arrows stop there and do not wrap round.
void DesktopTabStrip::moveFocusTo(int index)
{
    if (m_tabViews.isEmpty())
        return;
    m_focusIndex = std::clamp(index, 0, int(m_tabViews.size()) - 1);
    // The tab that loses the ring and the one that gains it both need a repaint.
    for (QWidget *view : std::as_const(m_tabViews))
        view->update();
    ensureTabVisible(m_focusIndex);
}

void DesktopTabStrip::focusInEvent(QFocusEvent *event)
{
    QScrollArea::focusInEvent(event);
    // The focused tab may have been scrolled away since, so entering the strip brings it back into
    // view.
    moveFocusTo(m_focusIndex);
}

void DesktopTabStrip::focusOutEvent(QFocusEvent *event)
{
    QScrollArea::focusOutEvent(event);
    for (QWidget *view : std::as_const(m_tabViews))
        view->update();
}

bool DesktopTabStrip::event(QEvent *event)
{
    // The keys that move among the tabs are the strip's while it has the focus, before any
    // shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        // Qt asks with this event before it looks for a shortcut; accepting it makes the key
        // arrive as a normal key press. Without this a window shortcut on the same key would win.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isGroupMoveKey(key) || isPressKey(key) || key->key() == Qt::Key_Delete) {
            event->accept();
            return true;
        }
    }
    return QScrollArea::event(event);
}

void DesktopTabStrip::keyPressEvent(QKeyEvent *event)
{
    if (m_tabViews.isEmpty()) {
        QScrollArea::keyPressEvent(event);
        return;
    }
    // In a right-to-left layout the next tab stands to the left, so Left goes from tab 0 to tab 1.
    // Up and Down keep to the order of the indexes in both directions.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (isGroupMoveKey(event)) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            moveFocusTo(m_focusIndex + (rtl && event->key() == Qt::Key_Left ? 1 : -1));
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            moveFocusTo(m_focusIndex + (rtl && event->key() == Qt::Key_Right ? -1 : 1));
            break;
        case Qt::Key_Home:
            moveFocusTo(0);
            break;
        // Whatever other key isGroupMoveKey accepts goes to the last tab.
        default:
            moveFocusTo(int(m_tabViews.size()) - 1);
            break;
        }
        event->accept();
        return;
    }
    // The list is not empty here, and rebuild and moveFocusTo both keep the place within it, so
    // the lookup finds a view. The cast holds because rebuild puts nothing but TabViews in the
    // list.
    auto *view = static_cast<TabView *>(m_tabViews.value(m_focusIndex));
    if (isPressKey(event)) {
        event->accept();
        // The click can delete the view, so nothing may use it afterwards.
        view->click();
        return;
    }
    // Repeats of a held key are left out; otherwise holding Delete would close one tab after
    // another.
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) {
        event->accept();
        // The key counts as taken even when the tab cannot be closed, so it does not go on to
        // another handler.
        if (view->closable())
            view->close();
        return;
    }
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey && m_tab.options().tabMenuBuilder) {
        // The tab's menu, below the tab, as a right click would open it.
        event->accept();
        auto builder = m_tab.options().tabMenuBuilder;
        const QString key = view->key();
        showRightMenu([builder, key](std::function<void()>) { return builder(key); },
                      view->mapToGlobal(view->rect().bottomLeft()));
        return;
    }
    QScrollArea::keyPressEvent(event);
}

void DesktopTabStrip::animateTo(int value, int durationMs)
{
    QScrollBar *bar = horizontalScrollBar();
    // Held to the scroll bar's range first, so that the animation does not run on towards a value
    // the bar cannot reach and seem to stall at the end.
    value = std::clamp(value, bar->minimum(), bar->maximum());
    // Two running animations would both write to the scroll bar and pull it back and forth.
    if (m_animation)
        m_animation->stop();
    auto *animation = new QVariantAnimation(this);
    animation->setStartValue(bar->value());
    animation->setEndValue(value);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, bar,
            [bar](const QVariant &v) { bar->setValue(v.toInt()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DesktopTabStrip::ensureTabVisible(int index)
{
    ensureTabShown(index, 300);
}

// Scrolls by the least distance that brings the tab in. An index outside the views does nothing,
// which covers a strip that shows no tabs and a missing selection.
void DesktopTabStrip::ensureTabShown(int index, int durationMs)
{
    if (index < 0 || index >= m_tabViews.size())
        return;
    QWidget *view = m_tabViews[index];
    const int left = view->x(), right = view->x() + view->width();
    // Measured against where a running scroll is going, so that the last request wins.
    const int from = m_animation ? m_animation->endValue().toInt() : horizontalScrollBar()->value();
    const int width = viewport()->width();
    // In a viewport 300 wide at position 0, a tab from 250 to 400 gives 400 - 300 = 100. From
    // position 100, a tab that starts at 40 gives 40. A tab already wholly inside leaves the
    // position alone.
    int to = from;
    if (right > from + width)
        to = right - width;
    else if (left < from)
        to = left;
    if (to == from)
        return;
    if (durationMs > 0) {
        animateTo(to, durationMs);
        return;
    }
    // A scroll still running would overwrite the jump at its next step.
    if (m_animation)
        m_animation->stop();
    horizontalScrollBar()->setValue(to);
}

void DesktopTabStrip::wheelEvent(QWheelEvent *event)
{
    // Taken even when all tabs fit, so turning the wheel over the strip does not scroll something
    // behind it.
    event->accept();
    if (horizontalScrollBar()->maximum() <= 0)
        return;
    // The vertical delta in pixels; a wheel's notch (120) counts as 20 pixels, downwards
    // positive.
    const QPoint pixels = event->pixelDelta();
    m_pendingDelta = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 6.0;
    // Each event starts the wait again and has replaced the delta before, so a quick turn of the
    // wheel makes one scroll, measured by its last event and not by the sum.
    m_scrollDebounce.start();
}

void DesktopTabStrip::resizeEvent(QResizeEvent *event)
{
    // The base class comes first, because it adapts the scroll range to the new width, and the
    // jump below is held to that range.
    QScrollArea::resizeEvent(event);
    // A narrower strip keeps the selected tab in view, at once.
    ensureTabShown(m_tab.controller().state().selected, 0);
    updateVisibility();
}

void DesktopTabStrip::updateVisibility()
{
    // A copy is changed and written back once at the end, so those who watch the property see only
    // the finished list.
    QStringList keys = m_tab.invisibleTabKeys.value();
    const int from = horizontalScrollBar()->value(), width = viewport()->width();
    bool changed = false;
    for (QWidget *view : std::as_const(m_tabViews)) {
        const QString key = static_cast<TabView *>(view)->key();
        // The tab's span cut to the part in view. A tab from 250 to 350 in a viewport of 0 to 300
        // leaves 250 to 300, a fraction of 0.5. For a tab out of view right falls below left, and
        // the max turns that into 0.
        const int left = std::max(view->x(), from);
        const int right = std::min(view->x() + view->width(), from + width);
        const double fraction =
            view->width() > 0 ? std::max(0, right - left) / double(view->width()) : 0;
        // Shown in part, a tab draws nothing but its place: its caption would be cut
        // mid-letter at the strip's edge. Such a tab is one of the hidden ones, listed in
        // the drop-down, however much of its place shows.
        const bool whole = fraction >= 0.999;
        static_cast<TabView *>(view)->setClipped(!whole);
        if (whole) {
            // Keys already listed keep their place and are not added twice; changed is set only
            // when the list really becomes different.
            changed |= keys.removeAll(key) > 0;
        } else if (!keys.contains(key)) {
            keys << key;
            changed = true;
        }
    }
    // Tabs that are gone have no view in the loop above, so their keys are removed here by
    // comparing with the controller's tabs.
    QStringList present;
    for (const TabInfo &tab : m_tab.controller().state().tabs)
        present << tab.key;
    const qsizetype before = keys.size();
    keys.removeIf([&present](const QString &key) { return !present.contains(key); });
    changed |= keys.size() != before;
    if (changed)
        m_tab.invisibleTabKeys = keys;
}

// --- The bar's free area: window gestures ---

class BarGestureArea : public QWidget {
public:
    // Lies behind the strip. The tabs take their own mouse events, so a drag that begins on a tab
    // does not start a window move here.
    BarGestureArea(DesktopTab &tab, QWidget *parent) : QWidget(parent), m_tab(tab) {}

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        event->accept();
        // Global coordinates, because the window, and this view with it, moves during the drag.
        m_pressAt = event->globalPosition().toPoint();
        m_panning = false;
        if (m_tab.doubleClickAttached())
            startTask(m_tab.onBarClick(), QStringLiteral("onBarClick: "));
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton) || m_panning)
            return;
        // The window moves only after 3 pixels, counted as the sum of both directions: 2 to the
        // right and 1 down is enough. A click with a slight tremble stays a click. m_panning then
        // keeps startDragging to one call for each drag.
        if ((event->globalPosition().toPoint() - m_pressAt).manhattanLength() >= 3) {
            m_panning = true;
            startDragging(m_tab.context(), m_tab.isMainWindow());
        }
    }
    void mouseReleaseEvent(QMouseEvent *) override
    {
        // Ends only a drag that was started here; a plain click does not touch the window.
        if (m_panning)
            setMovable(m_tab.context(), m_tab.isMainWindow());
        m_panning = false;
    }

private:
    DesktopTab &m_tab;
    QPoint m_pressAt;
    bool m_panning = false;
};

// --- The drop-down list of the tabs out of view ---

namespace {

// One hidden tab in the list. Letting go on the mark closes the tab, anywhere else it chooses it.
// With an empty close function the row has no mark and the whole width chooses. The theme is a
// reference and must outlive the row.
class DropDownRow : public QWidget {
public:
    static constexpr int kMaxRowTextWidth = 360;

    DropDownRow(const TabbarTheme &theme, const QString &text, std::function<void()> choose,
                std::function<void()> close, QWidget *parent)
        : QWidget(parent), m_theme(theme), m_choose(std::move(choose)), m_close(std::move(close))
    {
        setAttribute(Qt::WA_Hover);
        // Without tracking, moves arrive only while a button is held, and the cursor and the
        // mark's colour would not follow the mouse.
        setMouseTracking(true);
        setFixedHeight(32);
        setMinimumWidth(160);
        auto *layout = new QHBoxLayout(this);
        // The right margin keeps the text off the mark, which begins 28 pixels from the edge: 8
        // pixels remain between them.
        layout->setContentsMargins(12, 0, 36, 0);
        // A caption from outside (a peer's or client's name) of any length keeps the list
        // narrower than a screen; on a screen narrower still, the label cuts it again.
        auto *label = new ElidedLabel(QString(), this);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, kMaxRowTextWidth));
        // The label covers most of the row; it has to let the mouse through, or the moves that set
        // the cursor would end at the label.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }

protected:
    // Painting, cursor and click all use this one rectangle, so they agree on where the mark is.
    // In a row 200 wide and 32 high it starts at 172, 8.
    QRect markRect() const { return QRect(width() - 28, (height() - 16) / 2, 16, 16); }
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse())
            return;
        paintMenuHover(this);
        QPainter painter(this);
        if (m_close) {
            // A paint event carries no mouse position, so the cursor is asked for it.
            const bool onMark = markRect().contains(mapFromGlobal(QCursor::pos()));
            tabbarIcon(TabbarGlyph::close)(painter, QRectF(markRect()),
                                           onMark ? QColor(Qt::red) : m_theme.unSelectedIconColor);
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        setCursor(m_close && markRect().contains(event->position().toPoint())
                      ? Qt::PointingHandCursor
                      : Qt::ArrowCursor);
        update();
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Both functions may close the popup that holds this row. WA_DeleteOnClose deletes it on a
        // later turn, so the row and its functions are still there when the call returns.
        if (m_close && markRect().contains(event->position().toPoint()))
            m_close();
        else
            m_choose();
    }

private:
    const TabbarTheme &m_theme;
    std::function<void()> m_choose;
    std::function<void()> m_close;
};

} // namespace

// --- DesktopTab: the view ---

DesktopTab::DesktopTab(WindowContext &context, DesktopTabController &controller, Options options,
                       QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(&controller), m_options(std::move(options))
{
    setObjectName(QStringLiteral("desktopTab"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const bool mainKind = tabType() == DesktopTabType::main || tabType() == DesktopTabType::install;
    m_barArea = new QWidget(this);
    m_barArea->setObjectName(QStringLiteral("tabBarArea"));
    m_barArea->setFixedHeight(28);
    auto *barColumn = new QVBoxLayout(m_barArea);
    barColumn->setContentsMargins(0, 0, 0, 0);
    barColumn->setSpacing(0);
    m_bar = new QWidget(m_barArea);
    m_bar->setObjectName(QStringLiteral("tabBar"));
    m_bar->setFixedHeight(mainKind ? 27 : 28);
    barColumn->addWidget(m_bar);
    if (mainKind) {
        auto *divider = new QFrame(m_barArea);
        divider->setObjectName(QStringLiteral("tabBarDivider"));
        divider->setFixedHeight(1);
        divider->installEventFilter(this);
        barColumn->addWidget(divider);
    }
    column->addWidget(m_barArea);

    auto *row = new QHBoxLayout(m_bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *gesture = new BarGestureArea(*this, m_bar);
    gesture->setObjectName(QStringLiteral("tabBarGestureArea"));
    auto *gestureRow = new QHBoxLayout(gesture);
    gestureRow->setContentsMargins(0, 0, 0, 0);
    gestureRow->setSpacing(0);
    gestureRow->addSpacing(78);
    m_strip = new DesktopTabStrip(*this, gesture);
    m_strip->setFixedHeight(m_bar->height());
    // The strip takes the free room only up to the width of its tabs, the maximum set in rebuild.
    // The rest stays bare gesture area, where the window can be dragged.
    gestureRow->addWidget(m_strip, 1);
    gestureRow->addStretch(0);
    row->addWidget(gesture, 1);
    row->addSpacing(10);

    // The window action panel: the drop-down button, then the tail.
    ActionIcon::Fields drop;
    drop.icon = tabbarIcon(TabbarGlyph::arrowDropDown);
    drop.iconSize = 12;
    drop.boxSize = 27;
    // Shared by the two handlers below, which are copied into the button: the press writes the
    // point and the tap reads it. A key press fills it as well, with the button's lower left
    // corner.
    auto pressAt = std::make_shared<QPoint>();
    drop.onTapDown = [pressAt](const QPoint &global) { *pressAt = global; };
    drop.onTap = [this, pressAt] {
        auto *window = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A top-level window does not take over its parent's palette and font without this, and
        // the background filled below comes from the palette.
        window->setAttribute(Qt::WA_WindowPropagation);
        window->setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        // The list shows the tabs as they are at this moment; it is not updated while it is open.
        const QList<TabInfo> tabs = m_controller->state().tabs;
        const QStringList invisible = invisibleTabKeys.value();
        QPointer<QWidget> popup(window);
        for (int i = 0; i < tabs.size(); ++i) {
            const TabInfo &tab = tabs[i];
            if (!invisible.contains(tab.key))
                continue;
            // The key stands in for an empty label, and a labelGetter overrides both. Its result
            // is used without a test, so it must not return null.
            QString caption = tab.label.isEmpty() ? tab.key : tab.label;
            if (m_options.labelGetter)
                caption = m_options.labelGetter(tab.key)->value();
            const QString key = tab.key;
            std::function<void()> closeTab;
            // A tab without a close handler of its own gets a row without a mark, as closeTab
            // stays empty.
            if (tab.onCloseButton) {
                std::function<void()> onClose = tab.onCloseButton;
                closeTab = [onClose, popup] {
                    onClose();
                    if (popup)
                        popup->close();
                };
            }
            // The row keeps the key and a guarded controller and not the index, because tabs can
            // come and go while the list is open and an index could then mean another tab.
            QPointer<DesktopTabController> controller = m_controller;
            // The number is the tab's place among all tabs, counted from 1: with the second and
            // the fifth hidden, the rows start with 2 and 5.
            layout->addWidget(new DropDownRow(
                theme(), QStringLiteral("%1. %2").arg(i + 1).arg(caption),
                [controller, key, popup] {
                    if (controller)
                        controller->jumpToByKey(key);
                    if (popup)
                        popup->close();
                },
                closeTab, window));
        }
        window->adjustSize();
        // At the press, kept inside the screen's available area: near the screen's right
        // edge the list opens to the left of the press.
        window->move(keptOnScreen(*pressAt, window->size()));
        window->show();
    };
    m_dropDown = new ActionIcon(context, std::move(drop), m_bar);
    row->addWidget(m_dropDown);
    if (m_options.tail) {
        // The tail becomes a child of the bar and is deleted along with it.
        m_options.tail->setParent(m_bar);
        row->addWidget(m_options.tail);
    }

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("tabPages"));
    // Wherever a page of this kind leaves the stack uncovered, black shows and not the window's
    // colour.
    if (tabType() == DesktopTabType::remoteScreen) {
        m_pages->setAutoFillBackground(true);
        QPalette palette = m_pages->palette();
        palette.setColor(QPalette::Window, Qt::black);
        m_pages->setPalette(palette);
    }
    QWidget *pageView = m_pages;
    // The builder may wrap the stack in a view of its own. It has to keep the stack inside what it
    // returns, since jumpToPage goes on switching m_pages itself.
    if (m_options.pageViewBuilder)
        pageView = m_options.pageViewBuilder(m_pages, this);
    column->addWidget(pageView, 1);

    // The bar shows while the window is not in full screen.
    m_tabBarNotifier = context.stateGlobal().showTabBar.addNotifier(
        [this] { m_barArea->setVisible(m_context.stateGlobal().showTabBar.value()); });
    m_barArea->setVisible(context.stateGlobal().showTabBar.value());
    // The keys change while the bar is being laid out (the strip resized): the button shows
    // or hides on the next turn, so that the bar lays it out in its place.
    m_invisibleNotifier = invisibleTabKeys.addNotifier([this] {
        QMetaObject::invokeMethod(this, &DesktopTab::updateDropDown, Qt::QueuedConnection);
    });

    controller.attachPageView(this);
    connect(&controller, &DesktopTabController::changed, this, [this] {
        // Pages come before the bar: rebuildBar ends with the rebuilt signal, and by then the page
        // table must match the tabs.
        syncPages();
        rebuildBar();
    });
    // Tab views take their colours when they are made, so a change of mode needs new ones and not
    // just a repaint.
    connect(&context.theme(), &MyTheme::modeApplied, this, [this] { rebuildBar(); });
    // The connections above report only later changes, so the present state is taken over by hand.
    // The jump comes after the sync, because it finds pages only in the table filled there.
    syncPages();
    rebuildBar();
    jumpToPage(controller.state().page);
    installWindowHooks();
}

DesktopTab::~DesktopTab()
{
    if (m_closePoll)
        m_closePoll->stop();
    if (m_controller)
        m_controller->detachPageView(this);
}

bool DesktopTab::isMainWindow() const
{
    // The cm and install windows count as main windows too. The gesture area passes the answer on
    // to startDragging and setMovable.
    const DesktopTabType type = tabType();
    return type == DesktopTabType::main || type == DesktopTabType::cm ||
           type == DesktopTabType::install;
}

const TabbarTheme &DesktopTab::theme() const
{
    return m_context.theme().tabbar();
}

void DesktopTab::syncPages()
{
    // Pages are kept by tab key, so a page always belongs to the tab that brought it.
    QHash<QString, QPointer<QWidget>> next;
    for (const TabInfo &tab : m_controller->state().tabs) {
        if (!tab.page)
            continue;
        // addWidget makes the stack the page's parent, so this test adds a page once, although the
        // method runs at each change of the tabs.
        if (tab.page->parent() != m_pages)
            m_pages->addWidget(tab.page);
        next.insert(tab.key, tab.page);
    }
    // The table is replaced as a whole, which drops the keys of closed tabs. Their pages are not
    // taken out of the stack here; the pointers are guarded, so a page deleted elsewhere reads as
    // null.
    m_pageByKey = next;
}

// The index counts tabs, not pages of the stack, whose order can differ, so the way leads over the
// key. An index out of range, or a tab without a page, leaves the current page in place.
void DesktopTab::jumpToPage(int index)
{
    const QList<TabInfo> &tabs = m_controller->state().tabs;
    if (index < 0 || index >= tabs.size())
        return;
    if (QWidget *page = m_pageByKey.value(tabs[index].key))
        m_pages->setCurrentWidget(page);
}

QWidget *DesktopTab::currentPage() const
{
    return m_pages->currentWidget();
}

void DesktopTab::rebuildBar()
{
    // The strip goes first: its rebuild brings invisibleTabKeys up to date, and updateDropDown
    // reads them.
    m_strip->rebuild();
    updateDropDown();
    m_barArea->update();
    emit rebuilt();
}

void DesktopTab::updateDropDown()
{
    const DesktopTabType type = tabType();
    // The main and install kinds are not among these and never show the button, even with tabs out
    // of view.
    const bool kind = type == DesktopTabType::remoteScreen ||
                      type == DesktopTabType::fileTransfer || type == DesktopTabType::viewCamera ||
                      type == DesktopTabType::portForward || type == DesktopTabType::cm;
    bool anyHidden = false;
    const QStringList invisible = invisibleTabKeys.value();
    // Goes through the tabs and not just the list, so a key left over from a closed tab does not
    // bring up the button.
    for (const TabInfo &tab : m_controller->state().tabs)
        anyHidden |= invisible.contains(tab.key);
    m_dropDown->setVisible(m_controller->length() > 1 && kind && anyHidden);
}

std::shared_ptr<QProperty<QString>> DesktopTab::captionOf(const QString &label) const
{
    // The getter's property can be shared and change later, which the tab's caption then follows.
    // Without a getter each call makes a property of its own.
    if (m_options.labelGetter)
        return m_options.labelGetter(label);
    return std::make_shared<QProperty<QString>>(label);
}

std::shared_ptr<QProperty<QString>> DesktopTab::tablabelGetter(WindowContext &context,
                                                               const QString &peerId)
{
    // The alias is read once, during this call, so the property starts with the label of that
    // moment. Without a bind the option is not asked for.
    QString alias;
    if (context.hasBind())
        alias = peerOptionSync(context, peerId, QStringLiteral("alias"));
    return std::make_shared<QProperty<QString>>(getDesktopTabLabel(context, peerId, alias));
}

} // namespace kv
