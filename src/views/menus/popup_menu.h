// The program's own popup menu: a card with a column of items at a given place. It shows
// and hides at once (no animation), is as wide as its widest item (no minimum, maximum or
// width steps), keeps no margin to the window's edges, places itself by reading direction
// only, preselects nothing, and an item runs its action before the menu closes.
// showMenu opens it as a popup; PopupMenu is the same body for a view to place itself.
#pragma once

#include <QFrame>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVariant>

#include <qcoro/qcorotask.h>

class QPainter;

#include <functional>
#include <memory>
#include <optional>

namespace kv {

// The menu an entry's view lives in: it can close it (only a menu opened by showMenu).
class PopupMenuScope {
public:
    virtual ~PopupMenuScope() = default;
    virtual bool canPop() const = 0;
    virtual void pop() = 0;
};

// A frameless popup window that is the scope of the menu it shows: closing it (by an item,
// a click outside or its parent going) deletes it.
class PopupWindow : public QWidget, public PopupMenuScope {
public:
    explicit PopupWindow(QWidget *parent);
    bool canPop() const override { return m_open; }
    void pop() override;
    // The menu card (a PopupMenu child of the window's layout) casts a shadow of the given
    // depth (its elevation) into a see-through margin of the window, where the desktop
    // shows see-through windows; elsewhere the window stays as large as the card. The edges
    // given get no margin (a submenu's side that meets the menu it was opened from).
    // The margin is not the menu's: a press there closes the menu as a press outside does.
    void castShadow(int depth, Qt::Edges withoutMargin = {});

protected:
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_open = true;
    int m_shadowDepth = 0;
};

// The metrics every menu's rows share (the toolbar's, the peer cards', the file manager's):
// the height of a row, the room left and right of its content, the height of a divider.
inline constexpr int kMenuRowHeight = 32;
inline constexpr int kMenuRowInset = 12;
inline constexpr int kMenuDividerHeight = 9;
inline QMargins menuRowPadding()
{
    return {kMenuRowInset, 0, kMenuRowInset, 0};
}

class PopupMenuEntry {
public:
    virtual ~PopupMenuEntry() = default;
    // The entry's view in a menu.
    virtual QWidget *build(PopupMenuScope &scope, QWidget *parent) = 0;
};

class PopupMenuItem : public PopupMenuEntry {
public:
    std::function<void()> onTap;
    bool enabled = true;
    int height = kMenuRowHeight;
    std::optional<QMargins> padding; // none: menuRowPadding()
    // Whether the child takes the row's whole width (else its own, at the left).
    bool fillWidth = false;
    std::function<QWidget *(QWidget *parent)> child;

    QWidget *build(PopupMenuScope &scope, QWidget *parent) override;
};

class PopupMenuDivider : public PopupMenuEntry {
public:
    explicit PopupMenuDivider(int height = kMenuDividerHeight) : height(height) {}
    int height;
    QWidget *build(PopupMenuScope &scope, QWidget *parent) override;
};

// A row of a menu whose whole area is one flat button, tinted while hovered.
class MenuRow : public QWidget {
public:
    MenuRow(std::function<void()> onTap, QWidget *parent);
    // Whether a click runs the action (else the row is inert and not tinted).
    void setTappable(bool on);
    bool tappable() const { return m_tappable; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    std::function<void()> m_onTap;
    bool m_tappable = true;
};

// The hover tint of a menu row.
void paintMenuHover(QWidget *row);

using PopupMenuEntries = QList<std::shared_ptr<PopupMenuEntry>>;

// The entries less the dividers that separate nothing: at either end, or next to another
// divider (where a group of entries came out empty). A menu shows only these.
PopupMenuEntries withoutStrayDividers(const PopupMenuEntries &items);

// The menu body: a card with the items in a column, 8 pixels above and below, as wide as
// the widest item; dividers that separate nothing are left out. itemSizes holds the size
// each shown item took at its last layout.
class PopupMenu : public QFrame {
    Q_OBJECT

public:
    PopupMenu(PopupMenuEntries items, QWidget *parent = nullptr);
    // The body of a menu opened by showMenu.
    PopupMenu(PopupMenuEntries items, PopupMenuScope &scope, QWidget *parent = nullptr);
    ~PopupMenu() override;

    const QList<std::optional<QSize>> &itemSizes() const { return m_itemSizes; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build(PopupMenuScope &scope);

    PopupMenuEntries m_items;
    QList<QWidget *> m_itemViews;
    QList<std::optional<QSize>> m_itemSizes;
    std::unique_ptr<PopupMenuScope> m_ownScope;
};

// Where a menu of menuSize goes in an overlay of overlaySize for an anchor rectangle (in
// overlay coordinates): the anchor's left (right-to-left: its right) edge and top, moved
// inside the part of the overlay (split by avoidBounds) nearest to the anchor, less padding.
QPoint popupMenuPosition(const QSize &overlaySize, const QRect &anchor, const QSize &menuSize,
                         Qt::LayoutDirection direction, const QMargins &padding = {},
                         const QList<QRect> &avoidBounds = {});

// Where a window of size placed with its top left corner at the global point at goes so that
// it stays inside the available area of the screen of that point (the nearest screen when
// the point is on none): moved left and up as far as needed, never past the area's left and
// top edges.
QPoint keptOnScreen(const QPoint &at, const QSize &size);
QPoint keptInArea(const QPoint &at, const QSize &size, const QRect &area);

// Opens the menu for the window of context at anchor (in context's coordinates), kept
// padding away from the window's edges, and completes when it closed (by an item or a click
// outside), with a null value.
QCoro::Task<QVariant> showMenu(QWidget *context, PopupMenuEntries items, QRect anchor,
                               std::optional<double> elevation = std::nullopt,
                               QMargins padding = {});

// The room around a menu card that its shadow takes, for a shadow of the given depth (its
// elevation), and the shadow itself around the card.
QMargins menuShadowMargins(int depth);
void paintMenuShadow(QPainter &painter, const QRect &card, int depth);

// The popup window of the menu that showMenu opened last and is still open (null when
// none is): the item views live in it.
QWidget *openPopupMenu();

} // namespace kv
