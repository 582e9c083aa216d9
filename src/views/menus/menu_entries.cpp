/*
 * Turns descriptions of menu entries into popup rows that follow their state. Buttons and switches
 * wrap a closure in a popup entry, so their widgets are made only when the popup builds its body.
 * That closure holds the entry by shared pointer, and the enabled state, label style and current
 * value live in properties of the entry; watchers owned by the widgets carry each change to the
 * screen. A click closes the menu first, if the entry asks for it, and then runs the action or
 * starts storing the new value. The icon button at the end stands apart from the entries.
 */
#include "views/menus/menu_entries.h"

#include "models/window/theme.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/controls/tooltip_delay.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyNotifier>

namespace kv {

namespace {

// The lead-in of a switch whose new value could not be stored or read back.
const QString kSetFailed = QStringLiteral("Failed to set a menu switch: ");

// Runs fn whenever the property changes, for as long as owner lives; keeps the property.
template <typename T>
void watchProperty(QObject *owner, std::shared_ptr<QProperty<T>> property, std::function<void()> fn)
{
    // A child object of the owner, so the callback is dropped when the widget goes and may capture
    // that widget as a raw pointer.
    struct Holder : QObject {
        std::shared_ptr<QProperty<T>> property;
        // Declared after the property, so it is destroyed first and unregisters while the property
        // still exists.
        QPropertyNotifier notifier;
    };
    auto *holder = new Holder;
    holder->setParent(owner);
    holder->property = property;
    // addNotifier does not call fn at once: callers must apply the current value themselves.
    holder->notifier = property->addNotifier(std::move(fn));
}

// A popup entry made of a ready view builder.
class BuiltItem : public PopupMenuItem {
public:
    std::function<QWidget *(PopupMenuScope &, QWidget *)> make;
    QWidget *build(PopupMenuScope &scope, QWidget *parent) override
    {
        // The base build calls child(row) before it returns, so the captured scope is used only
        // during this call; each build replaces child with one for its own scope.
        child = [this, &scope](QWidget *p) { return make(scope, p); };
        return PopupMenuItem::build(scope, parent);
    }
};

// Two rows end up nested: the outer MenuRow of PopupMenuItem, whose tap pops the menu, and the
// inner one from make. The inner row accepts its presses and releases, so over its area the
// entry's own dismissOnClicked decides whether the menu closes.
std::shared_ptr<PopupMenuEntry>
builtItem(std::function<QWidget *(PopupMenuScope &, QWidget *)> make)
{
    auto item = std::make_shared<BuiltItem>();
    item->enabled = true;
    item->height = kMenuRowHeight;
    // Set to zero rather than left unset: without a value the outer row would take
    // menuRowPadding() and add it to the inner row's own.
    item->padding = QMargins();
    // The entry's own row spans the menu: its whole width reacts to the pointer, and what
    // it puts at its right end (a check box, an icon) sits at the menu's right edge.
    item->fillWidth = true;
    item->make = std::move(make);
    return item;
}

// The window's style sheet colours labels; the entry's own style goes over it.
void applyStyle(QLabel *label, const MenuTextStyle &style)
{
    label->setFont(style.font());
    // HexArgb keeps the alpha. Without a colour the sheet holds only size and weight, so a default
    // style gives "font-size: 14px; font-weight: 400;" and the colour still comes from the window.
    const QString color =
        style.color ? QStringLiteral("color: %1; ").arg(style.color->name(QColor::HexArgb))
                    : QString();
    label->setStyleSheet(QStringLiteral("%1font-size: %2px; font-weight: %3;")
                             .arg(color)
                             .arg(style.pixelSize)
                             .arg(style.weight));
}

} // namespace

QString switchTypeName(SwitchType)
{
    return QStringLiteral("SwitchType.scheckbox");
}

QFont MenuTextStyle::font() const
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

MenuTextStyle MenuEntryBase::enabledStyle(QWidget *)
{
    return MenuTextStyle{};
}

// Reads the theme at the time of the call; the result is a plain value that does not change with
// the theme.
MenuTextStyle MenuEntryBase::disabledStyle(QWidget *context)
{
    MenuTextStyle style;
    style.color = themeOf(context).disabledText;
    return style;
}

// The list must hold no null pointers, as each entry is called without a check.
PopupMenuEntries buildMenuEntries(const MenuEntries &entries, QWidget *context,
                                  const MenuConfig &config)
{
    PopupMenuEntries items;
    for (const auto &entry : entries)
        items += entry->build(context, config);
    return items;
}

// Dividers at the start, at the end or next to another divider may be returned here freely:
// PopupMenu drops them.
PopupMenuEntries MenuEntryDivider::build(QWidget *, const MenuConfig &config)
{
    return {std::make_shared<PopupMenuDivider>(config.dividerHeight)};
}

MenuEntryButton::MenuEntryButton(ChildBuilder childBuilder, std::function<void()> proc,
                                 bool dismiss)
    : childBuilder(std::move(childBuilder)), proc(std::move(proc))
{
    dismissOnClicked = dismiss;
}

MenuEntryButton::ChildBuilder MenuEntryButton::label(const QString &text)
{
    return [text](const MenuTextStyle &style, QWidget *parent) -> QWidget * {
        // A fixed-width menu cuts a long label with an ellipsis.
        auto *label = new ElidedLabel(text, parent);
        applyStyle(label, style);
        return label;
    };
}

PopupMenuEntries MenuEntryButton::build(QWidget *context, const MenuConfig &config)
{
    // Throws std::bad_weak_ptr unless a shared pointer already owns the entry, so never build one
    // that lives on the stack.
    std::shared_ptr<MenuEntryButton> self = shared_from_this();
    // The row is built later than this call; a context destroyed meanwhile reads as null instead
    // of dangling.
    QPointer<QWidget> ctx(context);
    return {builtItem([self, ctx, config](PopupMenuScope &scope, QWidget *parent) {
        return self->buildChild(ctx, config, scope, parent);
    })};
}

QWidget *MenuEntryButton::buildChild(QWidget *context, const MenuConfig &config,
                                     PopupMenuScope &scope, QWidget *parent)
{
    // The refresh below reads the property without a check, so an entry without one gets its own,
    // set to true.
    if (!enabled)
        enabled = std::make_shared<QProperty<bool>>(true);
    std::shared_ptr<MenuEntryButton> self = shared_from_this();
    // A raw pointer: the scope must outlive the row. For a popup the scope is the window that
    // holds the row.
    PopupMenuScope *menu = &scope;
    auto *row = new MenuRow(
        [self, menu] {
            // The menu closes before proc runs. Where nothing can be popped, as in a body placed
            // by a view, dismissCallback is skipped but proc still runs.
            if (self->dismissOnClicked && menu->canPop()) {
                menu->pop();
                if (self->dismissCallback)
                    self->dismissCallback();
            }
            if (self->proc)
                self->proc();
        },
        parent);
    row->setFixedHeight(config.height);
    if (config.boxWidth)
        row->setFixedWidth(*config.boxWidth);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(padding.value_or(menuRowPadding()));
    layout->setSpacing(0);
    QPointer<QWidget> ctx(context);
    auto refresh = [self, row, layout, ctx] {
        const bool on = self->enabled->value();
        row->setTappable(on);
        // takeAt hands the item over, so both it and its widget are deleted here; the stretch has
        // no widget, and deleting null does nothing. The child is rebuilt because its style is
        // fixed when it is made.
        while (QLayoutItem *item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const MenuTextStyle style = on ? enabledStyle(ctx) : disabledStyle(ctx);
        QWidget *child = self->childBuilder ? self->childBuilder(style, row) : nullptr;
        // A disabled entry's texts are disabled too (drawn faint, held to 3:1 only).
        if (child)
            child->setEnabled(on);
        // A child that expands takes the row's whole width (a label with an icon at the
        // row's right end); others keep their width at the left.
        if (child && (child->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag)) {
            layout->addWidget(child, 1, Qt::AlignVCenter);
        } else {
            if (child)
                layout->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
            layout->addStretch(1);
        }
    };
    refresh();
    // Owned by the row, since refresh uses the row and its layout as raw pointers.
    watchProperty<bool>(row, enabled, refresh);
    return row;
}

void MenuEntrySwitchBase::tryPop(PopupMenuScope &scope)
{
    if (dismissOnClicked && scope.canPop()) {
        scope.pop();
        if (dismissCallback)
            dismissCallback();
    }
}

PopupMenuEntries MenuEntrySwitchBase::build(QWidget *context, const MenuConfig &config)
{
    // Made once and kept by the entry, so a style set beforehand is respected and later changes
    // reach the label of every row built from it.
    if (!textStyle)
        textStyle = std::make_shared<QProperty<MenuTextStyle>>(enabledStyle(context));
    std::shared_ptr<MenuEntrySwitchBase> self = shared_from_this();
    return {builtItem([self, config](PopupMenuScope &scope, QWidget *parent) -> QWidget * {
        PopupMenuScope *menu = &scope;
        auto *row = new MenuRow(
            [self, menu] {
                // Taken from the stored value before the menu closes: with false stored, a click
                // on the row asks for true.
                const bool next = !self->curOption().value();
                self->tryPop(*menu);
                startTask(self->setOption(next), kSetFailed);
            },
            parent);
        row->setFixedHeight(config.height);
        if (config.boxWidth)
            row->setFixedWidth(*config.boxWidth);
        row->setTappable(self->isEnabled());
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(self->padding.value_or(menuRowPadding()));
        layout->setSpacing(8);
        // A long label is cut with an ellipsis before the box, never under it.
        auto *label = new ElidedLabel(self->text, row);
        applyStyle(label, self->textStyle->value());
        watchProperty<MenuTextStyle>(
            label, self->textStyle, [self, label] { applyStyle(label, self->textStyle->value()); });
        layout->addWidget(label);
        layout->addStretch(1);
        auto *box = new QCheckBox(row);
        // Scaled to 0.8 of the usual box.
        box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 13px; height: 13px; }"));
        box->setChecked(self->curOption().value());
        box->setEnabled(self->isEnabled());
        box->setFocusPolicy(Qt::NoFocus);
        // Qt has already toggled the box when clicked arrives. With false stored, checked is true;
        // the box goes back to false and ticks again only when the property turns true. setChecked
        // does not emit clicked, so this does not call itself.
        QObject::connect(box, &QCheckBox::clicked, row, [self, menu, box](bool checked) {
            // The box shows the stored value, never the click itself.
            box->setChecked(self->curOption().value());
            self->tryPop(*menu);
            startTask(self->setOption(checked), kSetFailed);
        });
        layout->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
        // An aliasing pointer: it points at the value but shares ownership of the entry, so both
        // live as long as the watcher.
        auto holder = std::shared_ptr<QProperty<bool>>(self, &self->curOption());
        watchProperty<bool>(box, holder,
                            [self, box] { box->setChecked(self->curOption().value()); });
        if (self->enabled)
            watchProperty<bool>(row, self->enabled, [self, row, box] {
                row->setTappable(self->isEnabled());
                box->setEnabled(self->isEnabled());
            });
        return row;
    })};
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::create(QString text, Getter getter, Setter setter,
                                                         bool dismissOnClicked,
                                                         std::shared_ptr<QProperty<bool>> enabled,
                                                         std::optional<QMargins> padding)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<MenuEntrySwitch> entry(new MenuEntrySwitch);
    entry->text = std::move(text);
    entry->getter = std::move(getter);
    entry->setter = std::move(setter);
    entry->dismissOnClicked = dismissOnClicked;
    entry->enabled = std::move(enabled);
    entry->padding = padding;
    // The box shows false until the first answer.
    std::weak_ptr<MenuEntrySwitch> weak = entry;
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine; captures would die with the temporary lambda at the first wait. The weak pointer
    // lets an entry dropped before the answer go.
    startTask(
        [](std::weak_ptr<MenuEntrySwitch> weak, Getter getter) -> QCoro::Task<> {
            const bool value = co_await getter();
            if (auto self = weak.lock())
                self->curOption() = value;
        }(weak, entry->getter),
        QStringLiteral("Failed to read a menu switch: "));
    return entry;
}

QCoro::Task<> MenuEntrySwitch::setOption(std::optional<bool> value)
{
    if (!value)
        co_return;
    // Keeps the entry alive across the waits; the shown value follows what was stored.
    std::shared_ptr<MenuEntrySwitchBase> keep = shared_from_this();
    // The value is read back after the write, so a refused change shows as it is: asked for true
    // while the core keeps false, the box stays unticked. If the setter throws, the shown value is
    // left alone.
    co_await setter(*value);
    const bool stored = co_await getter();
    if (stored != m_curOption->value())
        *m_curOption = stored;
}

// curOption must not be null, as it is dereferenced without a check. Nothing is read here: the
// first row shows what the property already holds.
MenuEntrySwitchSync::MenuEntrySwitchSync(QString label, std::shared_ptr<QProperty<bool>> curOption,
                                         Setter setter, bool dismiss)
    : setter(std::move(setter)), m_curOption(std::move(curOption))
{
    text = std::move(label);
    dismissOnClicked = dismiss;
}

QCoro::Task<> MenuEntrySwitchSync::setOption(std::optional<bool> value)
{
    if (!value)
        co_return;
    std::shared_ptr<MenuEntrySwitchBase> keep = shared_from_this();
    co_await setter(*value);
    // No reading back: once the setter finishes, the requested value counts as stored. The
    // comparison comes after the wait, when the creator may already have updated the property.
    if (*value != m_curOption->value())
        *m_curOption = *value;
}

MenuButton::MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor,
                       QWidget *child, const QString &tooltip, QMargins padding, QWidget *parent)
    : QWidget(parent), m_onPressed(std::move(onPressed)), m_color(color), m_hoverColor(hoverColor),
      m_padding(padding)
{
    setToolTip(tooltip);
    setToolTipDelay(this, std::chrono::milliseconds(300));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    // The extra 4 pixels lie between the painted box and the child: a 24 pixel child with no
    // padding gives a 32 pixel button.
    layout->setContentsMargins(padding + QMargins(4, 4, 4, 4));
    if (child) {
        child->setParent(this);
        // Presses and releases over the icon go to the button itself.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child, 0, Qt::AlignCenter);
    }
}

void MenuButton::setColors(const QColor &color, const QColor &hoverColor)
{
    m_color = color;
    m_hoverColor = hoverColor;
    update();
}

void MenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The padding stays unpainted around the box, though it still takes clicks, since the release
    // tests the whole rect.
    box.addRoundedRect(QRectF(rect().marginsRemoved(m_padding)), 8, 8);
    painter.fillPath(box, m_hover ? m_hoverColor : m_color);
}

void MenuButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void MenuButton::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void MenuButton::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps it from the parent and brings the matching release here.
    event->accept();
}

void MenuButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on release, so dragging off the button before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onPressed)
        m_onPressed();
}

} // namespace kv
