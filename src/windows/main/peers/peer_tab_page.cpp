/*
 * Shows the peer lists one tab at a time, under a toolbar that gives way to a selection bar while
 * peers are being selected. Two shared stores drive it: the tab model holds tab order, visibility,
 * the current tab and the selection, while the window's panel state holds search text, layout,
 * sort key and the tags-panel flag. Clicks and keys write to these stores; the model's changed
 * signal then runs rebuild, which picks header, page and visible buttons, and property notifiers
 * update icons and spinners. Menus and storage run as coroutines, so the page is held through
 * guarded pointers and tested again after an await.
 */
#include "windows/main/peers/peer_tab_page.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/focus_ring.h"
#include "views/controls/small_views.h"
#include "views/dialogs/toast.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/main/accounts/account_panels.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peer_menus.h"
#include "windows/main/peers/peers_view.h"

#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kv {

// The peer tabs' toolbar: at its narrowest it still holds the widest set of actions any tab
// shows and the open search box, so that switching tabs or opening the search never needs a
// wider window than the one the user has (a window manager would widen it, none would leave
// the actions lying over each other).
namespace {

// Only the minimum width differs from a plain widget: a box layout leaves hidden widgets out of
// its own minimum, while this row counts them too.
class PeerToolbarRow : public QWidget {
public:
    using QWidget::QWidget;

    // Actions that show in place of another of the same width (one refresh per tab).
    void setAlternatives(QList<const QWidget *> alternatives)
    {
        // The pointers are only compared by address, so the row neither owns these widgets nor
        // calls them. Setting the list does not ask for a new layout; it counts from the next time
        // the minimum is computed.
        m_alternatives = std::move(alternatives);
    }

    // Adds up the margins, the fixed spacings, one width per counted widget and the gaps between
    // them. For the row built in PeerTabPage that is a margin of 12, a spacing of 13 and seven
    // counted widgets with six gaps of 2, so 12 + 13 + 12 = 37 before the widgets' own widths.
    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        const auto *row = qobject_cast<const QBoxLayout *>(layout());
        // Without a box layout there is nothing to add up, so the plain hint stands.
        if (!row)
            return size;
        const QMargins margins = row->contentsMargins();
        int widest = margins.left() + margins.right();
        int items = 0;
        for (int i = 0; i < row->count(); ++i) {
            QLayoutItem *item = row->itemAt(i);
            const QWidget *widget = item->widget();
            if (!widget) {
                widest += item->minimumSize().width(); // fixed spacings; stretches are 0
                continue;
            }
            // The two refresh buttons show on different tabs, never together, so counting both
            // would ask for width that no state of the row uses.
            if (m_alternatives.contains(widget))
                continue;
            ++items;
            // The search bar is counted at its open width even while only its icon shows. Other
            // widgets count with the larger of their hint and their explicit minimum, since either
            // one alone may be too small.
            widest += qobject_cast<const PeerSearchBar *>(widget)
                          ? PeerSearchBar::kNarrowestOpenWidth
                          : widget->minimumSizeHint().expandedTo(widget->minimumSize()).width();
        }
        // Gaps lie only between items, one fewer than the items; the lower bound keeps a row
        // without counted widgets from subtracting a spacing.
        widest += std::max(0, items - 1) * row->spacing();
        // The result is never below the layout's own minimum, and the height stays as the layout
        // gave it.
        size.setWidth(std::max(size.width(), widest));
        return size;
    }

private:
    // Widgets left out of the sum because another one of equal width is already counted in their
    // place.
    QList<const QWidget *> m_alternatives;
};

} // namespace

// ---------------------------------------------------------------------------------------
// PeerSwitchBar

PeerSwitchBar::PeerSwitchBar(WindowContext &context, PeerTabModel &model,
                             std::function<void(int)> onSelect, std::function<void(QPoint)> onMenu,
                             QWidget *parent)
    : QWidget(parent), m_context(context), m_model(model), m_onSelect(std::move(onSelect)),
      m_onMenu(std::move(onMenu))
{
    setObjectName(QStringLiteral("peerSwitchBar"));
    // Without tracking, move events come only while a button is held, and the hover background
    // would not follow the pointer.
    setMouseTracking(true);
    setMinimumHeight(32);
    // Focus comes from the Tab key only, so clicking a tab does not take the focus away from where
    // it was.
    setFocusPolicy(Qt::TabFocus);
    // The size hint depends on how many tabs are shown, so a model change needs a new layout as
    // well as a repaint. With this as the context object, the connection ends when the bar is
    // destroyed.
    QObject::connect(&model, &PeerTabModel::changed, this, [this] {
        updateGeometry();
        update();
    });
}

// With no tab shown the hint is 0 wide, which is why the page offers the visible-tabs menu on its
// empty page too.
QSize PeerSwitchBar::sizeHint() const
{
    return {int(m_model.visibleEnabledOrderedIndexs().size()) * kItemWidth, 32};
}

// The position is a place in the shown order, not a tab number; visibleEnabledOrderedIndexs()
// turns one into the other. Painting, hit testing and tooltips share this geometry, so item sizes
// must change here and in positionAt and dropPosition together.
QRect PeerSwitchBar::itemRect(int position) const
{
    return {position * kItemWidth, 0, kItemWidth, 32};
}

// Gives the place under the point, or -1 outside the items. The test for x >= 0 is needed because
// integer division rounds towards zero: x = -5 would otherwise count as position 0.
int PeerSwitchBar::positionAt(const QPoint &pos) const
{
    const int n = int(m_model.visibleEnabledOrderedIndexs().size());
    const int position = pos.x() / kItemWidth;
    return pos.x() >= 0 && position < n && pos.y() >= 0 && pos.y() < height() ? position : -1;
}

// Gives the gap nearest to the pointer, from 0 (before the first item) to n (after the last), not
// an item. At 1.4 item widths the result is 1, at 1.6 it is 2. The clamp lets a drag beyond either
// end drop there, and the height of the pointer plays no part.
int PeerSwitchBar::dropPosition(const QPoint &pos) const
{
    const int n = int(m_model.visibleEnabledOrderedIndexs().size());
    return qBound(0, int(std::lround(double(pos.x()) / kItemWidth)), n);
}

void PeerSwitchBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ThemeData &theme = themeOf(this);
    const QList<int> tabs = m_model.visibleEnabledOrderedIndexs();
    for (int i = 0; i < tabs.size(); ++i) {
        const QRect item = itemRect(i);
        const bool current = tabs[i] == m_model.currentTab();
        const QColor color =
            current ? theme.tabbar.selectedTextColor : theme.tabbar.unSelectedTextColor;
        // While a drag runs the hover place is not updated, so its background would stay behind
        // under an old item; only the drop mark is shown then.
        if (!current && i == m_hover && !m_dragging)
            paintHoverBackground(p, item.adjusted(2, 3, -2, -3), this);
        // For an even width QRect::center() lies left of the true middle, and the + 1 makes up for
        // it. For an item 28 wide at 0, the centre is 13, the icon starts at 13 - 9 + 1 = 5 and
        // ends at 23, leaving 5 on both sides.
        drawPanelIcon(p, QRectF(item.center().x() - 9 + 1, 7, 18, 18), tabIcon(tabs[i]), color);
        if (current)
            p.fillRect(QRect(item.left() + 8, 29, item.width() - 16, 2), color);
    }
    // The mark straddles the edge between two items, one pixel on each side; at gap 0 its left
    // pixel falls outside the bar.
    if (m_dragging && m_dropAt >= 0) {
        p.fillRect(QRect(m_dropAt * kItemWidth - 1, 4, 2, 24), QColor::fromRgba(kAccentColor));
    }
    // The keyboard place is not adjusted when tabs are hidden, so it can lie past the end and has
    // to be checked before use.
    if (showsKeyboardFocus(this) && m_focusPos >= 0 && m_focusPos < tabs.size())
        paintFocusRing(p, QRectF(itemRect(m_focusPos).adjusted(1, 1, -1, -1)), 4);
}

// When the current tab is not among the shown ones, indexOf gives -1 and the keyboard starts on
// the first item instead.
void PeerSwitchBar::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The keyboard starts on the current tab.
    m_focusPos =
        std::max(0, int(m_model.visibleEnabledOrderedIndexs().indexOf(m_model.currentTab())));
    update();
}

void PeerSwitchBar::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void PeerSwitchBar::keyPressEvent(QKeyEvent *event)
{
    const QList<int> tabs = m_model.visibleEnabledOrderedIndexs();
    const int n = int(tabs.size());
    const int key = event->key();
    // The menu keys are handled before the check for an empty bar, so that the keyboard can still
    // open the menu that shows tabs again when none is left. Shift must be the only modifier held
    // with F10.
    if ((key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) &&
        m_onMenu) {
        event->accept();
        // The menu opens below the focused item, or below the bar itself when there is no item to
        // take.
        const QRect item = n > 0 ? itemRect(std::clamp(m_focusPos, 0, n - 1)) : rect();
        m_onMenu(mapToGlobal(item.bottomLeft()));
        return;
    }
    if (n == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Moving changes only the keyboard place; the current tab stays until a press key chooses one.
    // That way passing over a tab does not load its list.
    if (isGroupMoveKey(event)) {
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int next = m_focusPos;
        if (key == Qt::Key_Home)
            next = 0;
        else if (key == Qt::Key_End)
            next = n - 1;
        else if (key == Qt::Key_Left || key == Qt::Key_Up)
            next += rtl && key == Qt::Key_Left ? 1 : -1;
        else
            next += rtl && key == Qt::Key_Right ? -1 : 1;
        // The move stops at both ends and does not wrap around. Clamping also brings a place left
        // past the end by hidden tabs back into range.
        m_focusPos = std::clamp(next, 0, n - 1);
        event->accept();
        update();
        return;
    }
    // The place is clamped again here because tabs may have been hidden since the last move, and
    // at() needs a valid index.
    if (isPressKey(event)) {
        event->accept();
        if (m_onSelect)
            m_onSelect(tabs.at(std::clamp(m_focusPos, 0, n - 1)));
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PeerSwitchBar::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int position = positionAt(help->pos());
        if (position >= 0) {
            const int tab = m_model.visibleEnabledOrderedIndexs().at(position);
            const QRect item = itemRect(position);
            // Passing the item's rectangle makes Qt take the tip down once the pointer leaves that
            // item, so the next tab gets its own text. The offset of -28 puts the tip above the
            // bar.
            QToolTip::showText(mapToGlobal(QPoint(item.left(), -28)), m_model.tabTooltip(tab),
                               this, item);
        } else {
            QToolTip::hideText();
        }
        // The event counts as handled even between items, so the base class does not look for a
        // tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}

void PeerSwitchBar::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton) {
        if (m_onMenu)
            m_onMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press only records where it began. Whether it is a click or a drag is settled by later
    // moves and the release, so nothing is selected yet.
    m_pressed = positionAt(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    m_dragging = false;
}

void PeerSwitchBar::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_pressed >= 0 && (event->buttons() & Qt::LeftButton)) {
        // Horizontal and vertical movement are added: 2 right and 2 down reach the limit of 4.
        // Smaller movements still count as a click, so an unsteady hand does not reorder tabs.
        if (!m_dragging && (pos - m_pressPos).manhattanLength() >= 4)
            m_dragging = true;
        if (m_dragging) {
            m_dropAt = dropPosition(pos);
            update();
            // Leaving here keeps the hover place as it was for the length of the drag.
            return;
        }
    }
    const int hover = positionAt(pos);
    // A repaint is asked for only when the hovered item changes, not for each pixel moved.
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void PeerSwitchBar::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The pressed place is copied before the field is cleared, so the press is over by the time
    // the model or the selection callback runs.
    const int pressed = m_pressed;
    m_pressed = -1;
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    if (m_dragging) {
        m_dragging = false;
        const int drop = dropPosition(event->position().toPoint());
        m_dropAt = -1;
        // The first argument is an item's place, the second a gap counted with that item still in
        // the row; the two are not the same kind of index.
        m_model.reorder(pressed, drop);
        update();
        return;
    }
    const int position = positionAt(event->position().toPoint());
    // A click counts only when it is released on the item it began on; slipping onto the neighbour
    // selects nothing. Since pressed is 0 or more here, equality also rules out the -1 of a
    // release outside.
    if (position == pressed && m_onSelect)
        m_onSelect(m_model.visibleEnabledOrderedIndexs().at(position));
}

void PeerSwitchBar::leaveEvent(QEvent *)
{
    m_hover = -1;
    update();
}

// ---------------------------------------------------------------------------------------
// PeerSearchBar

PeerSearchBar::PeerSearchBar(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_box(new QWidget(this)), m_field(new QLineEdit(m_box))
{
    setObjectName(QStringLiteral("peerSearchBar"));
    PeerPanelState &panel = peerPanelState(context);
    // The icon and the box sit in the same layout and take turns: setExpanded shows exactly one of
    // them.
    m_icon = new HoverAction(PanelIcon::search, [this] { setExpanded(true); },
                             panel.text(QStringLiteral("Search")), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_icon);
    layout->addWidget(m_box);

    m_box->setObjectName(QStringLiteral("peerSearchBox"));
    m_box->setFixedHeight(28);
    // This is the constant that PeerToolbarRow counts for an open search box. A larger minimum
    // here would let the open box outgrow the width the toolbar reserves.
    m_box->setMinimumWidth(kNarrowestOpenWidth);
    m_box->setMaximumWidth(140);
    auto *row = new QHBoxLayout(m_box);
    // The left margin leaves room for the magnifier, which the bar paints itself: it starts at 6
    // and is 16 wide, so it ends at 22, just before the field at 24.
    row->setContentsMargins(24, 0, 2, 0);
    row->setSpacing(0);
    m_field->setObjectName(QStringLiteral("peerSearchField"));
    m_field->setFrame(false);
    // The bar paints the rounded background beneath its children, and an opaque field would cover
    // it with a rectangle.
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont font = m_field->font();
    font.setPixelSize(14);
    m_field->setFont(font);
    // The text kept for this window is put in before textChanged is connected below, so restoring
    // it does not write it back.
    m_field->setText(panel.searchText.value());
    m_field->setPlaceholderText(panel.text(QStringLiteral("Search ID")));
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    auto *close = new HoverAction(
        PanelIcon::close,
        [this] {
            m_field->clear();
            // clear() signals a change only when the field had text; this assignment empties the
            // shared search text in either case.
            peerPanelState(m_context).searchText = QString();
            setExpanded(false);
        },
        panel.text(QStringLiteral("Close")), m_box, 12);
    close->setObjectName(QStringLiteral("peerSearchClose"));
    row->addWidget(close);
    QObject::connect(m_field, &QLineEdit::textChanged, this,
                     [this](const QString &text) { peerPanelState(m_context).searchText = text; });
    m_box->hide();
}

// Collapsing does not end a search: the text stays in the field and in the panel state. Only the
// close button clears both first.
void PeerSearchBar::setExpanded(bool on)
{
    m_expanded = on;
    m_icon->setVisible(!on);
    m_box->setVisible(on);
    if (on)
        m_field->setFocus();
    update();
}

void PeerSearchBar::paintEvent(QPaintEvent *)
{
    // Everything painted here belongs to the open box; with the box hidden its geometry must not
    // be drawn.
    if (!m_expanded)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(this);
    const QRect box = m_box->geometry();
    p.setPen(Qt::NoPen);
    p.setBrush(theme.background);
    // The corner radius of 14 is half the box's fixed height of 28, which gives fully round ends.
    // A different height needs a different radius, and a different offset for the icon.
    p.drawRoundedRect(QRectF(box), 14, 14);
    drawPanelIcon(p, QRectF(box.left() + 6, box.top() + 6, 16, 16), PanelIcon::search,
                  theme.hint);
}

// Watches the field without taking events from it: the result of the base class is passed on, so
// the field still handles its own focus change.
bool PeerSearchBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            // The hint shows only without the focus; a focus change selects the whole text.
            m_field->setPlaceholderText(event->type() == QEvent::FocusIn
                                            ? QString()
                                            : peerPanelState(m_context).text(
                                                  QStringLiteral("Search ID")));
            // The filter runs before the field handles the event, so a selection made right here
            // could be undone by that handling or by the click that brought the focus.
            selectAllLater(m_field);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------
// The view and sort menus

namespace {

// A title row that cannot be chosen.
std::shared_ptr<PopupMenuItem> menuTitle(const QString &text)
{
    auto item = std::make_shared<PopupMenuItem>();
    item->enabled = false;
    // The label is made by a factory when the menu is built, after this function has returned, so
    // the text is captured by value.
    item->child = [text](QWidget *parent) {
        auto *label = new QLabel(text, parent);
        QFont font = label->font();
        font.setPixelSize(14);
        font.setWeight(QFont::Normal);
        label->setFont(font);
        return label;
    };
    return item;
}

// The round mark of a radio row: filled while its value is chosen.
class RadioMark : public QWidget {
public:
    // The mark keeps no state of its own: it asks the function each time it paints. After a choice
    // it needs only update(), and it cannot drift away from the real value.
    RadioMark(std::function<bool()> selected, QWidget *parent)
        : QWidget(parent), m_selected(std::move(selected))
    {
        setFixedSize(28, 28);
        // Clicks pass through to the row below, where the tap filter sits; otherwise a click on
        // the mark itself would choose nothing.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    bool selected() const { return m_selected(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeData &theme = themeOf(this);
        const QColor accent = QColor::fromRgba(kAccentColor);
        // The ring's colour is also used for the dot, so the fading of a disabled row applies to
        // both.
        QColor ring = selected() ? accent : theme.text;
        if (!isEnabled())
            ring.setAlphaF(0.38f);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(14, 14), 8, 8);
        if (selected()) {
            p.setPen(Qt::NoPen);
            p.setBrush(ring);
            p.drawEllipse(QPointF(14, 14), 4.5, 4.5);
        }
    }

private:
    std::function<bool()> m_selected;
};

// A compact radio row 36 high; choosing it runs onChoose, marks it and, with closeAfter,
// closes the menu.
class RadioMenuEntry : public PopupMenuEntry {
public:
    // title makes the row's content for a given parent and selected is asked at paint time, so
    // both run later and must hold by value, or refer to something that outlives the menu.
    RadioMenuEntry(std::function<QWidget *(QWidget *)> title, std::function<bool()> selected,
                   bool enabled, bool closeAfter, std::function<void()> onChoose)
        : m_title(std::move(title)), m_selected(std::move(selected)), m_enabled(enabled),
          m_closeAfter(closeAfter), m_onChoose(std::move(onChoose))
    {}

    QWidget *build(PopupMenuScope &scope, QWidget *parent) override
    {
        PopupMenuScope *menu = &scope;
        // The row gets an empty action because the choice is run by the filter installed below,
        // which leaves closing the menu to closeAfter.
        auto *row = new MenuRow({}, parent);
        // Running the choice may destroy the row, so it is reached through a guard afterwards.
        QPointer<QWidget> rowGuard(row);
        row->setObjectName(QStringLiteral("radioMenuRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 0, 12, 0);
        layout->addWidget(m_title(row));
        layout->addStretch(1);
        layout->addWidget(new RadioMark(m_selected, row));
        row->setMinimumHeight(36);
        row->setEnabled(m_enabled);
        row->setTappable(m_enabled);
        // The callback and the flag are copied so that the row's filter needs nothing from this
        // entry object when a click arrives.
        const auto choose = m_onChoose;
        const bool closeAfter = m_closeAfter;
        // The row's click runs the choice; the menu closes only when asked to.
        row->installEventFilter(new RowTap(row, [menu, choose, closeAfter, rowGuard] {
            if (choose)
                choose();
            // All the marks of the menu are repainted, not only this row's, because the value
            // chosen before has to lose its dot. They sit in sibling rows, so the search starts
            // from the parent.
            if (rowGuard && rowGuard->parentWidget()) {
                for (QWidget *mark : rowGuard->parentWidget()->findChildren<RadioMark *>())
                    mark->update();
            }
            // Closing comes last because it can destroy the row and its filter; nothing of theirs
            // is used afterwards.
            if (closeAfter && menu->canPop())
                menu->pop();
        }));
        return row;
    }

private:
    // Runs the action on a left click released over the row.
    class RowTap : public QObject {
    public:
        // The row is the filter's parent, so the filter lives exactly as long as the row needs it
        // and is not deleted by hand.
        RowTap(QWidget *row, std::function<void()> action) : QObject(row), m_action(std::move(action)) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *row = static_cast<QWidget *>(watched);
            if (event->type() == QEvent::MouseButtonRelease && row->isEnabled()) {
                auto *mouse = static_cast<QMouseEvent *>(event);
                // Dragging off the row before letting go cancels the choice, as with an ordinary
                // button.
                if (mouse->button() == Qt::LeftButton &&
                    row->rect().contains(mouse->position().toPoint())) {
                    // The action may close the menu and with it this filter.
                    const std::function<void()> action = m_action;
                    action();
                    // The release is swallowed once it has run the choice, so the row does not
                    // also treat it as a click of its own. Other events go through unchanged.
                    return true;
                }
            }
            return false;
        }

    private:
        std::function<void()> m_action;
    };

    std::function<QWidget *(QWidget *)> m_title;
    std::function<bool()> m_selected;
    bool m_enabled;
    bool m_closeAfter;
    std::function<void()> m_onChoose;
};

class IconView : public QWidget {
public:
    IconView(PanelIcon icon, QWidget *parent) : QWidget(parent), m_icon(icon)
    {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The theme is read at each paint, so the icon takes on a changed text colour with the
        // next repaint. An 18-pixel icon at offset 2 fills the 22-pixel square with an even
        // border.
        drawPanelIcon(p, QRectF(2, 2, 18, 18), m_icon, themeOf(this).text);
    }

private:
    PanelIcon m_icon;
};

PanelIcon uiTypeIcon(PeerUiType type)
{
    // There is no default branch, so compilers can warn about a layout added later. The list case
    // leaves the switch and shares the final return with values outside the enumeration.
    switch (type) {
    case PeerUiType::grid:
        return PanelIcon::grid;
    case PeerUiType::tile:
        return PanelIcon::tile;
    case PeerUiType::list:
        break;
    }
    return PanelIcon::list;
}

} // namespace

// Reads a stored layout number, ignoring spaces around it: " 1 " gives 1, while "abc" or a number
// too large for int gives nothing. The range is not checked, so "7" gives 7, and the PeerTabPage
// constructor treats whatever is neither 0 nor 1 as the list.
std::optional<int> parsePeerCardUiType(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QCoro::Task<> openPeerViewMenu(WindowContext &context, QWidget *anchor, QPoint globalPos)
{
    PeerPanelState &panel = peerPanelState(context);
    // Whether the option is fixed is asked only when the bridge is there. Without it the choices
    // stay enabled, and they change the layout without storing it.
    const bool fixed = context.hasBind() &&
                       isOptionFixed(context, QStringLiteral("peer-card-ui-type"));
    PopupMenuEntries items;
    items << menuTitle(panel.text(QStringLiteral("Change view")));
    // The index serves three purposes: label, enumeration value and stored number. The order
    // therefore has to stay grid, tile, list, matching how the page's constructor reads the stored
    // number back.
    static const char *const labels[] = {"Big tiles", "Small tiles", "List"};
    for (int i = 0; i < 3; ++i) {
        const auto type = PeerUiType(i);
        const QString label = panel.text(QLatin1String(labels[i]));
        items << std::make_shared<RadioMenuEntry>(
            [type, label](QWidget *parent) -> QWidget * {
                auto *icon = new IconView(uiTypeIcon(type), parent);
                icon->setToolTip(label);
                return icon;
            },
            [&context, type] { return peerPanelState(context).cardUiType.value() == type; },
            !fixed, true, [&context, type, i] {
                // The layout changes at once through the property, without waiting for the store;
                // a failed store would only matter at the next start.
                peerPanelState(context).cardUiType = type;
                if (context.hasBind())
                    startTask(context.bind().setLocalQueltOption(
                                  QStringLiteral("peer-card-ui-type"), QString::number(i)),
                              QStringLiteral("store peer-card-ui-type: "));
            });
    }
    // A rectangle of one pixel at the click, in the anchor's coordinates, makes the menu open at
    // the pointer instead of along the anchor's edge. The callbacks above hold the context by
    // reference, so it has to outlive the open menu.
    co_await showMenu(anchor, items, QRect(anchor->mapFromGlobal(globalPos), QSize(1, 1)), 8);
}

QCoro::Task<> openPeerSortMenu(WindowContext &context, QWidget *anchor, QPoint globalPos)
{
    PeerPanelState &panel = peerPanelState(context);
    PopupMenuEntries items;
    items << menuTitle(panel.text(QStringLiteral("Sort by")));
    // The key does three jobs: it is translated for the label, compared to find the chosen row and
    // stored as the option's value. Changing its text would therefore make keys stored earlier
    // unknown.
    for (const QString &key : peerSortTypes()) {
        const QString label = panel.text(key);
        // The menu stays open after a choice; its marks follow it.
        items << std::make_shared<RadioMenuEntry>(
            [label](QWidget *parent) -> QWidget * {
                auto *text = new QLabel(label, parent);
                QFont font = text->font();
                font.setPixelSize(14);
                text->setFont(font);
                return text;
            },
            [&context, key] { return peerPanelState(context).sort().value() == key; }, true,
            false, [&context, key] {
                // RadioMenuEntry runs this before it repaints the marks, so they already compare
                // against the new key.
                peerPanelState(context).sort() = key;
                if (context.hasBind())
                    startTask(context.bind().setLocalQueltOption(QStringLiteral("peer-sorting"),
                                                                 key),
                              QStringLiteral("store peer-sorting: "));
            });
    }
    co_await showMenu(anchor, items, QRect(anchor->mapFromGlobal(globalPos), QSize(1, 1)), 8);
}

// ---------------------------------------------------------------------------------------
// PeerTabPage

PeerTabPage::PeerTabPage(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_model(context.globalFfi().peerTabModel()),
      m_header(new QStackedWidget(this)), m_body(new QStackedWidget(this)),
      m_emptyPage(new QWidget(m_body))
{
    setObjectName(QStringLiteral("peerTabPage"));
    PeerPanelState &panel = peerPanelState(context);
    KalvenorImpl &bind = context.bind();
    // Both flags are read once, when the page is built. A fixed visibility greys out the switches
    // in the visible-tabs menu; a fixed index makes choosing a tab on the switch bar do nothing.
    m_visibleFixed = isOptionFixed(context, QStringLiteral("peer-tab-visible"));
    m_indexFixed = isOptionFixed(context, QStringLiteral("peer-tab-index"));
    // The stored layout and tags-panel flag.
    if (const auto type =
            parsePeerCardUiType(localQueltOption(context, QStringLiteral("peer-card-ui-type"))))
        panel.cardUiType = *type == 0 ? PeerUiType::grid
                                      : *type == 1 ? PeerUiType::tile : PeerUiType::list;
    // Only a stored "Y" hides the tags panel; with other values, or none, it is shown.
    panel.hideAbTagsPanel = localOption(context, QStringLiteral("hideAbTagsPanel")) == u"Y";

    QPointer self(this);
    auto *tabsRow = new PeerToolbarRow(m_header);
    tabsRow->setObjectName(QStringLiteral("peerToolbar"));
    auto *row = new QHBoxLayout(tabsRow);
    row->setContentsMargins(0, 0, 12, 0);
    row->setSpacing(2);
    m_switchBar = new PeerSwitchBar(
        context, m_model,
        [self](int tab) {
            if (self && !self->m_indexFixed)
                startTask(self->handleTabSelection(tab), QStringLiteral("select peer tab: "));
        },
        [self](QPoint at) {
            if (self)
                startTask(self->openVisibleTabsMenu(at), QStringLiteral("visible tabs menu: "));
        },
        tabsRow);
    row->addWidget(m_switchBar);
    row->addStretch(1);
    m_search = new PeerSearchBar(context, tabsRow);
    row->addWidget(m_search);
    row->addSpacing(13);
    m_abRefresh = new RefreshWidget([self] {
        if (self)
            self->refreshCurrent();
    }, tabsRow);
    m_abRefresh->setObjectName(QStringLiteral("abRefresh"));
    m_abRefresh->setToolTip(panel.text(QStringLiteral("Refresh")));
    row->addWidget(m_abRefresh);
    m_groupRefresh = new RefreshWidget([self] {
        if (self)
            self->refreshCurrent();
    }, tabsRow);
    m_groupRefresh->setObjectName(QStringLiteral("groupRefresh"));
    // Only the second of the two refresh buttons is named: the first one stays in the sum and
    // stands for both.
    tabsRow->setAlternatives({m_groupRefresh});
    m_groupRefresh->setToolTip(panel.text(QStringLiteral("Refresh")));
    row->addWidget(m_groupRefresh);
    m_select = new HoverAction(PanelIcon::checkbox, [self] {
        if (self)
            self->m_model.setMultiSelectionMode(true);
    }, panel.text(QStringLiteral("Select")), tabsRow);
    m_select->setObjectName(QStringLiteral("peerSelect"));
    row->addWidget(m_select);
    // The ordinary tap action is left empty because the menu needs the point of the press, which
    // onTapDown passes on.
    m_viewMenu = new HoverAction(uiTypeIcon(panel.cardUiType.value()), {},
                                 panel.text(QStringLiteral("Change view")), tabsRow);
    m_viewMenu->setObjectName(QStringLiteral("peerViewMenu"));
    m_viewMenu->onTapDown = [self](QPoint at) {
        if (self)
            startTask(openPeerViewMenu(self->m_context, self, at),
                      QStringLiteral("view menu: "));
    };
    row->addWidget(m_viewMenu);
    m_sortMenu = new HoverAction(PanelIcon::sort, {}, panel.text(QStringLiteral("Sort by")),
                                 tabsRow);
    m_sortMenu->setObjectName(QStringLiteral("peerSortMenu"));
    m_sortMenu->onTapDown = [self](QPoint at) {
        if (self)
            startTask(openPeerSortMenu(self->m_context, self, at),
                      QStringLiteral("sort menu: "));
    };
    row->addWidget(m_sortMenu);
    // A stored sort key that is none of the four is replaced when the sort menu first exists.
    if (!peerSortTypes().contains(panel.sort().value())) {
        // The views are created further down, so they already start with a usable key. It is
        // stored as well, so the replacement is not needed again at the next start.
        panel.sort() = peerSortTypes().first();
        startTask(bind.setLocalQueltOption(QStringLiteral("peer-sorting"), peerSortTypes().first()),
                  QStringLiteral("store peer-sorting: "));
    }
    // The order counts: rebuild chooses the toolbar as page 0 and the selection bar as page 1.
    m_header->addWidget(tabsRow);
    m_header->addWidget(buildSelectionBar());
    m_header->setFixedHeight(32);
    {
        // Stores the new state of the tags panel, then flips the shared flag.
        m_tagsToggle = new HoverAction(
            PanelIcon::tag,
            [self] {
                if (!self)
                    return;
                // The lambda captures nothing and takes the page as an argument. A coroutine keeps
                // its arguments but not the closure it was called through, so a captured pointer
                // could be gone after the await.
                const auto flip = [](QPointer<PeerTabPage> page) -> QCoro::Task<> {
                    WindowContext &ctx = page->m_context;
                    PeerPanelState &state = peerPanelState(ctx);
                    // The value describes the state after the flip: a panel shown now stores "Y",
                    // a hidden one stores the value for off, which is "N" in a custom client and
                    // empty elsewhere.
                    const QString value =
                        !state.hideAbTagsPanel.value()
                            ? QStringLiteral("Y")
                            : (isCustomClient(ctx) ? QStringLiteral("N") : QString());
                    const QString key = QStringLiteral("hideAbTagsPanel");
                    co_await ctx.bind().mainSetLocalOption(key, value);
                    // The page may have been closed while the option was stored; the reference to
                    // the panel state is used again only if it was not.
                    if (page)
                        state.hideAbTagsPanel = !state.hideAbTagsPanel.value();
                };
                startTask(flip(self), QStringLiteral("toggle tags: "));
            },
            panel.text(QStringLiteral("Toggle Tags")), tabsRow);
        m_tagsToggle->setObjectName(QStringLiteral("peerTagsToggle"));
        m_tagsToggle->setHoverableWhenFalse(&panel.hideAbTagsPanel);
        row->addWidget(m_tagsToggle);
    }
    // The notifier is kept in a member because it stops reporting once destroyed. It reports
    // changes only, so the button was given its first icon when it was made.
    m_typeNotifier = panel.cardUiType.addNotifier([this] {
        m_viewMenu->setIcon(uiTypeIcon(peerPanelState(m_context).cardUiType.value()));
    });

    // The five views and the empty page.
    m_views[int(PeerTabIndex::recent)] = recentPeersView(context, m_body);
    m_views[int(PeerTabIndex::fav)] = favoritePeersView(context, m_body);
    m_views[int(PeerTabIndex::lan)] = discoveredPeersView(context, m_body);
    m_views[int(PeerTabIndex::ab)] = addressBookPeersView(context, m_body);
    m_views[int(PeerTabIndex::group)] = myGroupPeersView(context, m_body);
    // The loop variable is the tab number used by the model, by PeerTabIndex and as the index into
    // m_views and m_pages, so all of these must agree.
    for (int tab = 0; tab < PeerTabModel::kTabCount; ++tab) {
        PeersView *view = m_views[tab];
        // The menu builder can run long after this constructor, so it holds the view through a
        // guard and passes null if the view has gone.
        QPointer<PeersView> anchor(view);
        view->setMenuBuilder([&context, anchor, tab](Peer peer) {
            return buildPeerMenu(context, anchor.data(), PeerTabIndex(tab), std::move(peer));
        });
        // The address-book and accessible-devices views sit in their panels.
        QWidget *page = view;
        if (tab == int(PeerTabIndex::ab))
            page = new AddressBookPanel(context, view, m_body);
        else if (tab == int(PeerTabIndex::group))
            page = new MyGroupPanel(context, view, m_body);
        // For the address book and the groups the page is a panel around the view. m_pages
        // therefore says what to show, and m_views which list to reload.
        m_pages[tab] = page;
        m_body->addWidget(page);
    }
    m_emptyPage->setObjectName(QStringLiteral("peerTabsEmpty"));
    // With no tab left the switch bar has no item to click on, so a right click on the empty page
    // also opens the menu that brings tabs back.
    m_emptyPage->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_emptyPage, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint &pos) {
                         startTask(openVisibleTabsMenu(m_emptyPage->mapToGlobal(pos)),
                                   QStringLiteral("visible tabs menu: "));
                     });
    m_body->addWidget(m_emptyPage);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(m_header);
    layout->addWidget(m_body, 1);
    layout->addSpacing(0);

    GroupModel &groups = context.globalFfi().groupModel();
    m_groupLoadingNotifier =
        groups.groupLoading.addNotifier([this, &groups] {
            m_groupRefresh->setSpinning(groups.groupLoading.value());
        });
    AbModel &ab = context.globalFfi().abModel();
    // The spinner follows the current book: a new list of books or another choice of book.
    QObject::connect(&ab, &AbModel::booksChanged, this, &PeerTabPage::rebindAbLoading);
    m_abNameNotifier = ab.currentName.addNotifier([this] { rebindAbLoading(); });
    // Signing out takes the book's actions off the address-book tab.
    m_userNotifier = context.globalFfi().userModel().userName.addNotifier([this] { rebuild(); });
    // The first call attaches to the book that is current now and sets the spinner, since neither
    // of the two triggers above has fired yet.
    rebindAbLoading();
    // Connected only after all the widgets exist, because rebuild uses the buttons, the selection
    // bar and the pages without checking them.
    QObject::connect(&m_model, &PeerTabModel::changed, this, &PeerTabPage::rebuild);
    rebuild();
}

// Moves the spinner to the current book. Assigning the new notifier drops the one on the former
// book, so that book's loading no longer turns the spinner.
void PeerTabPage::rebindAbLoading()
{
    BaseAb &current = m_context.globalFfi().abModel().current();
    QPointer<BaseAb> book(&current);
    // The book is held through a guard because the list of books can be replaced while this
    // notifier still exists.
    m_abLoadingNotifier = current.abLoading.addNotifier([this, book] {
        if (book)
            m_abRefresh->setSpinning(book->abLoading.value());
    });
    // A notifier reports only later changes; without this line, switching to a book that is
    // already loading would leave the spinner still, and leaving one would keep it turning.
    m_abRefresh->setSpinning(current.abLoading.value());
}

QWidget *PeerTabPage::buildSelectionBar()
{
    PeerPanelState &panel = peerPanelState(m_context);
    auto *bar = new QWidget(m_header);
    bar->setObjectName(QStringLiteral("peerSelectionBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 12, 0);
    row->setSpacing(4);
    // The batch actions on the selected peers, in selection order.
    auto *actions = new QWidget(bar);
    actions->setObjectName(QStringLiteral("peerSelectionActions"));
    auto *actionsRow = new QHBoxLayout(actions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(4);
    QPointer page(this);
    // Uses the page without testing it, so callers have to check the guard first. The result is a
    // copy of the ids, unaffected by later changes to the selection.
    const auto selectedIds = [page] {
        QStringList ids;
        for (const Peer &peer : page->m_model.selectedPeers())
            ids << peer.id;
        return ids;
    };
    m_batchDelete = new HoverAction(PanelIcon::trash, [page, selectedIds] {
        if (!page)
            return;
        WindowContext &context = page->m_context;
        const PeerTabIndex tab = PeerTabIndex(page->m_model.currentTab());
        // Tab and ids are taken before the dialog opens, so confirming deletes the peers that were
        // selected then, even if the tab or selection changes meanwhile.
        const QStringList ids = selectedIds();
        deleteConfirmDialog(context, [page, tab, ids] { return batchDelete(page, tab, ids); },
                            translate(context, QStringLiteral("Delete")));
    }, panel.text(QStringLiteral("Delete")), actions);
    m_batchDelete->setObjectName(QStringLiteral("peerBatchDelete"));
    actionsRow->addWidget(m_batchDelete);
    m_batchFav = new HoverAction(PanelIcon::star, [page, selectedIds] {
        if (page)
            startTask(batchFavorite(page, selectedIds()), QStringLiteral("add favourites: "));
    }, panel.text(QStringLiteral("Add to Favorites")), actions);
    m_batchFav->setObjectName(QStringLiteral("peerBatchFav"));
    actionsRow->addWidget(m_batchFav);
    m_batchAddToAb = new HoverAction(PanelIcon::addressBook, [page] {
        if (!page)
            return;
        // Copies are made before selection mode ends, so the dialog does not depend on the
        // selection any more. Here the mode ends before the dialog opens; the other batch actions
        // end it after their work is done.
        QList<Peer> copies;
        for (const Peer &peer : page->m_model.selectedPeers())
            copies << Peer::copy(peer);
        WindowContext &context = page->m_context;
        page->m_model.setMultiSelectionMode(false);
        startTask(addPeersToAbDialog(context, copies), QStringLiteral("add to address book: "));
    }, panel.text(QStringLiteral("Add to address book")), actions);
    m_batchAddToAb->setObjectName(QStringLiteral("peerBatchAddToAb"));
    actionsRow->addWidget(m_batchAddToAb);
    m_batchTags = new HoverAction(PanelIcon::tag, [page, selectedIds] {
        if (!page)
            return;
        // The ids belong to the moment the dialog was opened; the tags arrive only when it is
        // submitted.
        const QStringList ids = selectedIds();
        editAbTagDialog(page->m_context, {}, [page, ids](QStringList tags) {
            return batchTags(page, ids, std::move(tags));
        });
    }, panel.text(QStringLiteral("Edit Tag")), actions);
    m_batchTags->setObjectName(QStringLiteral("peerBatchTags"));
    actionsRow->addWidget(m_batchTags);
    row->addWidget(actions);
    row->addStretch(1);
    m_selectedCount = new QLabel(bar);
    m_selectedCount->setObjectName(QStringLiteral("peerSelectedCount"));
    row->addWidget(m_selectedCount);
    QPointer self(this);
    m_selectAll = new HoverAction(PanelIcon::selectAll, [self] {
        if (self)
            self->m_model.selectAll();
    }, panel.text(QStringLiteral("Select All")), bar);
    m_selectAll->setObjectName(QStringLiteral("peerSelectAll"));
    row->addWidget(m_selectAll);
    auto *close = new HoverAction(PanelIcon::close, [self] {
        if (self)
            self->m_model.setMultiSelectionMode(false);
    }, panel.text(QStringLiteral("Close")), bar);
    close->setObjectName(QStringLiteral("peerSelectionClose"));
    row->addWidget(close);
    return bar;
}

// Runs without this: the page comes as a guarded argument because it can be deleted during the
// await. The arguments are taken by value, so the coroutine's frame keeps them alive.
QCoro::Task<> PeerTabPage::batchDelete(QPointer<PeerTabPage> page, PeerTabIndex tab,
                                       QStringList ids)
{
    if (!page)
        co_return;
    // The window is guarded apart from the page, since it can outlive the page; the message is
    // then still shown although there is no selection left to end.
    QPointer<WindowContext> alive(&page->m_context);
    co_await deletePeersOfTab(page->m_context, tab, ids);
    if (page)
        page->m_model.setMultiSelectionMode(false);
    if (alive && tab != PeerTabIndex::ab)
        showToast(*alive, translate(*alive, QStringLiteral("Successful")));
}

// Follows the same steps as batchDelete: guard the window, await the work, end the selection if
// the page is still there, then report if the window is.
QCoro::Task<> PeerTabPage::batchFavorite(QPointer<PeerTabPage> page, QStringList ids)
{
    if (!page)
        co_return;
    QPointer<WindowContext> alive(&page->m_context);
    co_await addFavorites(page->m_context, ids);
    if (page)
        page->m_model.setMultiSelectionMode(false);
    if (alive)
        showToast(*alive, translate(*alive, QStringLiteral("Successful")));
}

QCoro::Task<> PeerTabPage::batchTags(QPointer<PeerTabPage> page, QStringList ids,
                                     QStringList tags)
{
    if (!page)
        co_return;
    QPointer<WindowContext> alive(&page->m_context);
    // Selection mode stays on until the change is through, so the selected peers remain marked
    // during the call.
    co_await page->m_context.globalFfi().abModel().changeTagForPeers(ids, tags);
    if (page)
        page->m_model.setMultiSelectionMode(false);
    if (alive)
        showToast(*alive, translate(*alive, QStringLiteral("Successful")));
}

// On the address-book and group tabs this is the surrounding panel, not the list inside it, and
// with no tab shown it is the empty page, so the result must not be cast to PeersView unchecked.
QWidget *PeerTabPage::currentView() const
{
    return m_body->currentWidget();
}

// Derives the whole display from the model and the account each time and keeps nothing from the
// run before. It can therefore be called at any moment after construction, and a new condition
// belongs here, not in a click handler.
void PeerTabPage::rebuild()
{
    const bool selecting = m_model.multiSelectionMode();
    m_header->setCurrentIndex(selecting ? 1 : 0);
    const int tab = m_model.currentTab();
    if (selecting) {
        // The text is the count and the translated word, such as "3 Selected".
        m_selectedCount->setText(QString::number(m_model.selectedPeers().size()) +
                                 QStringLiteral(" ") +
                                 peerPanelState(m_context).text(QStringLiteral("Selected")));
        // The button goes away once the selection is as large as the tab's loaded list, for
        // instance at 5 of 5, as there is nothing left to add.
        m_selectAll->setVisible(m_model.selectedPeers().size() <
                                m_model.currentTabCachedPeers().size());
        FFI &ffi = m_context.globalFfi();
        AbModel &ab = ffi.abModel();
        const bool any = !m_model.selectedPeers().isEmpty();
        const bool signedIn = !ffi.userModel().userName.value().isEmpty();
        // On the book tab the current book is no target for adding, because the selected peers are
        // already in it. If it is the only writable book, the list ends up empty and the button is
        // hidden.
        QStringList writable = ab.addressBooksCanWrite();
        if (tab == int(PeerTabIndex::ab))
            writable.removeAll(ab.current().name());
        // Each action shows only where it applies: peers of the groups tab cannot be deleted here,
        // favourites are added from the recent list, and tags need a signed-in user and a book
        // that has some.
        m_batchDelete->setVisible(any && tab != int(PeerTabIndex::group));
        m_batchFav->setVisible(any && tab == int(PeerTabIndex::recent));
        m_batchAddToAb->setVisible(any && signedIn && !writable.isEmpty());
        m_batchTags->setVisible(any && signedIn && tab == int(PeerTabIndex::ab) &&
                                !ab.current().tags.isEmpty());
    }
    const QList<int> visible = m_model.visibleEnabledOrderedIndexs();
    // Without a signed-in user the address-book tab shows the sign-in button: none of the
    // actions on a book, nor peers of a book left from before to select.
    const bool bookShown = tab == int(PeerTabIndex::ab) &&
                           !m_context.globalFfi().userModel().userName.value().isEmpty();
    const bool signedOutBook = tab == int(PeerTabIndex::ab) && !bookShown;
    // Refresh shows on the book's tab as on the groups' tab, signed in or not.
    m_abRefresh->setVisible(tab == int(PeerTabIndex::ab));
    m_groupRefresh->setVisible(tab == int(PeerTabIndex::group));
    m_select->setVisible(!signedOutBook && !m_model.currentTabCachedPeers().isEmpty());
    m_sortMenu->setVisible(tab != int(PeerTabIndex::recent));
    m_tagsToggle->setVisible(bookShown);
    // The bar's width depends on the number of shown tabs, which may have changed along with the
    // rest.
    m_switchBar->updateGeometry();
    if (visible.isEmpty()) {
        m_body->setCurrentWidget(m_emptyPage);
    } else if (visible.contains(tab)) {
        m_body->setCurrentWidget(m_pages[tab]);
    } else {
        debugPrint(QStringLiteral("should not happen! currentTab not in visibleIndexs"));
        QPointer self(this);
        // Changing the current tab right here would alter the model while it is still reporting a
        // change, so the switch waits for the event loop. The list is read again then, because
        // tabs may have been shown or hidden in between.
        QTimer::singleShot(0, this, [self] {
            if (self && !self->m_model.visibleEnabledOrderedIndexs().isEmpty())
                self->m_model.setCurrentTab(self->m_model.visibleEnabledOrderedIndexs().first());
        });
        // Until the postponed switch runs, page 0 fills the space, so the body does not go on
        // showing a page whose tab is hidden.
        m_body->setCurrentWidget(m_pages[0]);
    }
}

QCoro::Task<> PeerTabPage::handleTabSelection(int index)
{
    if (index < 0 || index >= PeerTabModel::kTabCount)
        co_return;
    QPointer self(this);
    // Has to be compared before setCurrentTab below, after which the answer would always be true.
    const bool again = index == m_model.currentTab();
    // The loaded peers belong to the tab being left. Clearing them before the switch keeps the
    // select button and Select All from working on the old list under the new tab. Choosing the
    // same tab again keeps them.
    if (!again)
        m_model.setCurrentTabCachedPeers({});
    m_model.setCurrentTab(index);
    FFI &ffi = m_context.globalFfi();
    // The address book and the groups are fetched whenever they are chosen; the other lists are
    // reloaded from here only when their tab is chosen a second time.
    if (index == int(PeerTabIndex::ab))
        startTask(ffi.abModel().pullAb(), QStringLiteral("pull ab: "));
    else if (index == int(PeerTabIndex::group))
        startTask(ffi.groupModel().pull(false), QStringLiteral("pull group: "));
    else if (PeersView *view = m_views[index]; again && view)
        view->reload(); // another tab's view asks for its list when it is shown
    const QString key = QStringLiteral("peer-tab-index");
    const QString value = QString::number(index);
    // Nothing of the page is used after this await, so it may be closed meanwhile. The key and
    // value are locals because the coroutine's frame keeps them alive until the store is done.
    co_await m_context.bind().setLocalQueltOption(key, value);
}

// Unlike choosing a tab, the refresh button asks for the wider fetch: the list of books together
// with the current one, or the groups with the flag set to true. The other tabs reload their view.
void PeerTabPage::refreshCurrent()
{
    FFI &ffi = m_context.globalFfi();
    const int tab = m_model.currentTab();
    if (tab == int(PeerTabIndex::ab))
        startTask(ffi.abModel().pullAb(ForcePullAb::listAndCurrent), QStringLiteral("pull ab: "));
    else if (tab == int(PeerTabIndex::group))
        startTask(ffi.groupModel().pull(true), QStringLiteral("pull group: "));
    else if (PeersView *view = m_views[tab])
        view->reload();
}

QCoro::Task<> PeerTabPage::openVisibleTabsMenu(QPoint globalPos)
{
    QPointer self(this);
    MenuEntries entries;
    // Walks the complete tab order and not just the shown tabs, since a hidden tab has to be
    // listed here to be switched on again. Disabled tabs are left out.
    for (int tab : m_model.tabOrder()) {
        if (!m_model.tabEnabled()[tab])
            continue;
        // The switch and its setter share this property, so a correction made in the setter shows
        // in the open menu.
        auto value = std::make_shared<QProperty<bool>>(m_model.tabVisible()[tab]);
        auto entry = std::make_shared<MenuEntrySwitchSync>(
            m_model.tabTooltip(tab), value,
            [self, tab, value](bool on) -> QCoro::Task<> {
                if (self) {
                    // The value is read back from the model instead of copied from the switch, so
                    // the switch shows what the model really kept, even if it did not accept the
                    // change.
                    self->m_model.setTabVisible(tab, on);
                    *value = self->m_model.tabVisible()[tab];
                }
                co_return;
            });
        // With fixed visibility the tabs are still listed with their state, but the switches
        // cannot be used.
        entry->enabled = std::make_shared<QProperty<bool>>(!m_visibleFixed);
        entry->padding = menuRowPadding();
        entries << entry;
    }
    MenuConfig config;
    const PopupMenuEntries items = buildMenuEntries(entries, this, config);
    // The entries hold only the guarded pointer and this coroutine does nothing after the await,
    // so the page may be closed while the menu is open.
    co_await showMenu(this, items, QRect(mapFromGlobal(globalPos), QSize(1, 1)), 8);
}

} // namespace kv
