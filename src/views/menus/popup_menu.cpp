#include "views/menus/popup_menu.h"

#include "bridge/run_later.h"
#include "models/window/theme.h"
#include "platform/window_theme.h"

#include <QEvent>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWindow>

#include <QApplication>

#include <coroutine>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The scope of a body placed by a view: nothing to close.
class NoRoute : public PopupMenuScope {
public:
    bool canPop() const override { return false; }
    void pop() override {}
};

// The end of a menu that showMenu waits for: done once the window is gone.
struct MenuEnd {
    bool done = false;
    std::coroutine_handle<> waiter;
};

// Awaits a shared MenuEnd (the window may go before or after the wait starts).
struct MenuEndAwaiter {
    std::shared_ptr<MenuEnd> end;
    bool await_ready() const noexcept { return end->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { end->waiter = handle; }
    void await_resume() const noexcept {}
};

// The popup window showMenu opens.
class PopupMenuWindow : public PopupWindow {
public:
    std::shared_ptr<MenuEnd> end = std::make_shared<MenuEnd>();

    ~PopupMenuWindow() override
    {
        // The waiter resumes on a later turn of the loop, never inside this destructor (and
        // while the application goes if its loop turns no more).
        end->done = true;
        if (std::coroutine_handle<> waiter = std::exchange(end->waiter, {}))
            runLater([waiter] { waiter.resume(); });
    }

    PopupMenuWindow(QWidget *parent, int depth) : PopupWindow(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        castShadow(depth);
    }
};

// How far the menu's shadow falls below the card.
constexpr int kShadowDrop = 2;

QPointer<QWidget> g_openMenu;

double distance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The overlay split by the display features: each feature leaves the parts of a screen
// above, below, left and right of it.
QList<QRect> subScreens(const QRect &overlay, const QList<QRect> &avoidBounds)
{
    QList<QRect> screens{overlay};
    for (const QRect &bound : avoidBounds) {
        QList<QRect> next;
        for (const QRect &screen : std::as_const(screens)) {
            if (!screen.intersects(bound)) {
                next << screen;
                continue;
            }
            const QRect parts[] = {
                QRect(QPoint(screen.left(), screen.top()), QPoint(screen.right(), bound.top() - 1)),
                QRect(QPoint(screen.left(), bound.bottom() + 1),
                      QPoint(screen.right(), screen.bottom())),
                QRect(QPoint(screen.left(), screen.top()),
                      QPoint(bound.left() - 1, screen.bottom())),
                QRect(QPoint(bound.right() + 1, screen.top()),
                      QPoint(screen.right(), screen.bottom()))};
            for (const QRect &part : parts)
                if (part.isValid() && !part.isEmpty())
                    next << part;
        }
        screens = next;
    }
    return screens;
}

} // namespace

PopupWindow::PopupWindow(QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
{
    setAttribute(Qt::WA_WindowPropagation);
    setAttribute(Qt::WA_DeleteOnClose);
}

void PopupWindow::castShadow(int depth, Qt::Edges withoutMargin)
{
    if (depth <= 0 || !translucentWindowsShow() || !layout())
        return;
    setAttribute(Qt::WA_TranslucentBackground);
    m_shadowDepth = depth;
    QMargins margins = menuShadowMargins(depth);
    if (withoutMargin & Qt::LeftEdge)
        margins.setLeft(0);
    if (withoutMargin & Qt::TopEdge)
        margins.setTop(0);
    if (withoutMargin & Qt::RightEdge)
        margins.setRight(0);
    if (withoutMargin & Qt::BottomEdge)
        margins.setBottom(0);
    layout()->setContentsMargins(margins);
}

void PopupWindow::mousePressEvent(QMouseEvent *event)
{
    const QWidget *card = findChild<PopupMenu *>(QString(), Qt::FindDirectChildrenOnly);
    if (!m_shadowDepth || !card || card->geometry().contains(event->position().toPoint())) {
        QWidget::mousePressEvent(event);
        return;
    }
    // In the shadow's margin, which the window takes only to draw the shadow: the press is
    // one outside the menu. The menu closes; when no other menu stays open the press goes on
    // to what lies under it, as the toolkit replays a press outside its last popup.
    event->accept();
    const QPointF global = event->globalPosition();
    close();
    if (testAttribute(Qt::WA_NoMouseReplay) || QApplication::activePopupWidget())
        return;
    QWidget *under = QApplication::widgetAt(global.toPoint());
    QWidget *modal = QApplication::activeModalWidget();
    QWindow *window = under ? under->window()->windowHandle() : nullptr;
    if (!window || (modal && modal != under->window()))
        return;
    const QPointF local = window->mapFromGlobal(global);
    QCoreApplication::postEvent(
        window, new QMouseEvent(QEvent::MouseButtonPress, local, local, global, event->button(),
                                event->buttons(), event->modifiers(), event->pointingDevice()));
}

void PopupWindow::paintEvent(QPaintEvent *)
{
    const QWidget *card = findChild<PopupMenu *>(QString(), Qt::FindDirectChildrenOnly);
    if (!m_shadowDepth || !card)
        return;
    QPainter painter(this);
    paintMenuShadow(painter, card->geometry(), m_shadowDepth);
}

void PopupWindow::pop()
{
    if (m_open)
        close();
}

void PopupWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_open = false;
}

MenuRow::MenuRow(std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void MenuRow::setTappable(bool on)
{
    m_tappable = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void MenuRow::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void MenuRow::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (m_tappable && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint()) && m_onTap) {
        // The action may close the menu and with it this row.
        std::function<void()> tap = m_onTap;
        tap();
    }
}

void MenuRow::paintEvent(QPaintEvent *)
{
    if (m_tappable && underMouse())
        paintMenuHover(this);
}

void paintMenuHover(QWidget *row)
{
    QPainter painter(row);
    QColor tint = row->palette().color(QPalette::WindowText);
    tint.setAlpha(20);
    painter.fillRect(row->rect(), tint);
}

QWidget *PopupMenuItem::build(PopupMenuScope &scope, QWidget *parent)
{
    PopupMenuScope *menu = &scope;
    std::function<void()> tap = onTap;
    auto *row = new MenuRow(
        [menu, tap] {
            if (tap)
                tap();
            if (menu->canPop())
                menu->pop();
        },
        parent);
    row->setTappable(enabled);
    row->setMinimumHeight(height);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(padding.value_or(menuRowPadding()));
    layout->setSpacing(0);
    if (child) {
        if (fillWidth)
            layout->addWidget(child(row), 1, Qt::AlignVCenter);
        else
            layout->addWidget(child(row), 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    return row;
}

QWidget *PopupMenuDivider::build(PopupMenuScope &, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(height);
    line->setObjectName(QStringLiteral("popupMenuDivider"));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    struct Painter : QObject {
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() != QEvent::Paint)
                return false;
            auto *w = static_cast<QWidget *>(watched);
            QPainter painter(w);
            QColor color = w->palette().color(QPalette::WindowText);
            color.setAlpha(40);
            painter.fillRect(QRect(0, w->height() / 2, w->width(), 1), color);
            return true;
        }
    };
    line->installEventFilter(new Painter(line));
    return line;
}

PopupMenuEntries withoutStrayDividers(const PopupMenuEntries &items)
{
    PopupMenuEntries kept;
    for (const auto &item : items) {
        const bool divider = dynamic_cast<PopupMenuDivider *>(item.get()) != nullptr;
        if (divider && (kept.isEmpty() || dynamic_cast<PopupMenuDivider *>(kept.last().get())))
            continue;
        kept << item;
    }
    while (!kept.isEmpty() && dynamic_cast<PopupMenuDivider *>(kept.last().get()))
        kept.removeLast();
    return kept;
}

PopupMenu::PopupMenu(PopupMenuEntries items, QWidget *parent)
    : QFrame(parent), m_items(withoutStrayDividers(items)), m_ownScope(std::make_unique<NoRoute>())
{
    build(*m_ownScope);
}

PopupMenu::PopupMenu(PopupMenuEntries items, PopupMenuScope &scope, QWidget *parent)
    : QFrame(parent), m_items(withoutStrayDividers(items))
{
    build(scope);
}

PopupMenu::~PopupMenu() = default;

void PopupMenu::build(PopupMenuScope &scope)
{
    setObjectName(QStringLiteral("popupMenu"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 8, 1, 8);
    layout->setSpacing(0);
    // The natural width of the widest item, without steps or limits.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (const auto &item : std::as_const(m_items)) {
        QWidget *view = item->build(scope, this);
        view->installEventFilter(this);
        layout->addWidget(view);
        m_itemViews << view;
        m_itemSizes << std::nullopt;
    }
}

bool PopupMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        const int index = int(m_itemViews.indexOf(static_cast<QWidget *>(watched)));
        if (index >= 0)
            m_itemSizes[index] = static_cast<QWidget *>(watched)->size();
    }
    return QFrame::eventFilter(watched, event);
}

void PopupMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kMenuCornerRadius,
                        kMenuCornerRadius);
    painter.fillPath(card, palette().color(QPalette::Base));
    QColor border = palette().color(QPalette::WindowText);
    border.setAlpha(50);
    painter.setPen(border);
    painter.drawPath(card);
}

QPoint popupMenuPosition(const QSize &overlaySize, const QRect &anchor, const QSize &menuSize,
                         Qt::LayoutDirection direction, const QMargins &padding,
                         const QList<QRect> &avoidBounds)
{
    const QRect overlay(QPoint(0, 0), overlaySize);
    int y = anchor.top();
    int x =
        direction == Qt::LeftToRight
            ? anchor.left()
            : overlaySize.width() - (overlaySize.width() - (anchor.right() + 1)) - menuSize.width();
    // The part of the overlay whose centre is nearest to the anchor's; the first on a tie.
    const QList<QRect> screens = subScreens(overlay, avoidBounds);
    QRect screen = screens.value(0, overlay);
    double best = distance(QRectF(screen).center(), QRectF(anchor).center());
    for (const QRect &candidate : screens) {
        const double d = distance(QRectF(candidate).center(), QRectF(anchor).center());
        if (d < best) {
            best = d;
            screen = candidate;
        }
    }
    const int left = screen.left(), top = screen.top();
    const int right = screen.left() + screen.width(), bottom = screen.top() + screen.height();
    if (x < left + padding.left())
        x = left + padding.left();
    else if (x + menuSize.width() > right - padding.right())
        x = right - menuSize.width() - padding.right();
    if (y < top + padding.top())
        y = padding.top();
    else if (y + menuSize.height() > bottom - padding.bottom())
        y = bottom - menuSize.height() - padding.bottom();
    return {x, y};
}

QPoint keptInArea(const QPoint &at, const QSize &size, const QRect &area)
{
    if (area.isEmpty())
        return at;
    const int x = std::clamp(at.x(), area.left(),
                             std::max(area.left(), area.left() + area.width() - size.width()));
    const int y = std::clamp(at.y(), area.top(),
                             std::max(area.top(), area.top() + area.height() - size.height()));
    return {x, y};
}

QPoint keptOnScreen(const QPoint &at, const QSize &size)
{
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen) {
        // Off every screen: the screen whose area lies nearest.
        double best = -1;
        for (QScreen *candidate : QGuiApplication::screens()) {
            const QRect area = candidate->availableGeometry();
            const QPoint inside = keptInArea(at, QSize(1, 1), area);
            const double d = distance(QPointF(inside), QPointF(at));
            if (best < 0 || d < best) {
                best = d;
                screen = candidate;
            }
        }
    }
    return screen ? keptInArea(at, size, screen->availableGeometry()) : at;
}

QMargins menuShadowMargins(int depth)
{
    // The light falls from above: the shadow reaches further below the card.
    return {depth, depth - kShadowDrop, depth, depth + kShadowDrop};
}

void paintMenuShadow(QPainter &painter, const QRect &card, int depth)
{
    // Rings around the card, each a little darker than nothing: where more of them overlap
    // (near the card) the shadow is darker.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, std::max(1, 90 / std::max(1, depth))));
    const QRectF below = QRectF(card).translated(0, kShadowDrop);
    for (int i = depth; i >= 1; --i)
        painter.drawRoundedRect(below.adjusted(-i, -i, i, i), kMenuCornerRadius + i,
                                kMenuCornerRadius + i);
    painter.restore();
}

QWidget *openPopupMenu()
{
    return g_openMenu;
}

QCoro::Task<QVariant> showMenu(QWidget *context, PopupMenuEntries items, QRect anchor,
                               std::optional<double> elevation, QMargins padding)
{
    QWidget *top = context->window();
    auto *window =
        new PopupMenuWindow(top, std::clamp(int(std::lround(elevation.value_or(8))), 0, 16));
    auto *body = new PopupMenu(std::move(items), *window, window);
    window->layout()->addWidget(body);
    // The menu's own size: adjustSize would widen a narrow window whose rows stretch.
    window->resize(window->sizeHint());
    // The card goes where a menu of its size belongs; its shadow lies around it.
    const QMargins shadow = window->layout()->contentsMargins();
    const QRect overlay(top->mapToGlobal(QPoint(0, 0)), top->size());
    const QRect local(context->mapTo(top, anchor.topLeft()), anchor.size());
    const QPoint at = popupMenuPosition(overlay.size(), local, window->sizeHint().shrunkBy(shadow),
                                        context->layoutDirection(), padding);
    window->move(overlay.topLeft() + at - QPoint(shadow.left(), shadow.top()));
    g_openMenu = window;
    std::shared_ptr<MenuEnd> end = window->end;
    window->show();
    // Closing deletes the window, by an item, a click outside or its parent going.
    MenuEndAwaiter waitForEnd{end};
    co_await waitForEnd;
    co_return QVariant();
}

} // namespace kv

