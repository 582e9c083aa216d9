/*
 * Draws the toolbar that floats over a remote session's image: a bar of buttons, the menus they
 * open, and a handle that drags, folds and unfolds the bar. Model and property changes start a
 * zero timer that runs rebuild(), which makes the buttons anew and ends in place(), where the bar,
 * the handle and the input mask get their geometry. A menu button goes through openSubmenu(),
 * which awaits a coroutine for the entries and shows them in a ToolbarPopup; a chosen row runs its
 * action and, as a rule, closes the whole chain of menus. Whether the bar is shown and pinned
 * lives in the ToolbarState it is given, which the handle, the pin button and the automatic hide
 * work on. Closures and coroutines hold the toolbar and the session through QPointer, since either
 * can go while a menu is open or an answer is awaited.
 */
#include "windows/remote/remote_toolbar.h"

#include "views/controls/audio_input.h"
#include "windows/shared/plugin_views.h"

#include "generated_bridge.h"
#include "models/session/canvas_model.h"
#include "models/session/chat_model.h"
#include "models/session/input_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/screens.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/toolbar_dialogs.h"
#include "windows/remote/remote_page.h"
#include "windows/shared/tab_controller.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace kv {

namespace {

// The height of a button's box without its margins. place() builds the bar's height on it as well:
// 32 + 12 + 2 is 46 pixels when the row needs no scroll bar.
constexpr int kIcon = 32;
// The handle, its grip and its two buttons share this height, so the handle's layout needs no
// vertical margins.
constexpr int kHandleHeight = 20;
// How long a button's fill takes to turn to its hover colour and back.
constexpr int kHoverFadeMs = 200;
// How long the custom-scale controls take to fade in.
constexpr int kCustomScaleFadeMs = 220;
// How far the bar's and the handle's shadows spread.
constexpr int kShadowBlur = 8;

QString trOf(FFI &ffi, const QString &key)
{
    return translate(ffi.context(), key);
}

// The asset drawn in color at size, for the device pixel ratio.
QPixmap tintedIcon(const QString &asset, QSize size, const QColor &color, double dpr)
{
    // The image is made in device pixels: an icon of 16 by 16 at a ratio of 1.5 is rendered at 24
    // by 24. The ratio set on the pixmap further down makes it draw at 16 by 16 again, but sharp.
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is converted, so that the painting is
        // finished and the image is no longer in use.
        QPainter painter(&image);
        QSvgRenderer(asset).render(&painter, QRectF(QPointF(0, 0), QSizeF(image.size())));
        // SourceIn keeps the alpha already in the image and takes the colour from the fill. The
        // asset's own colours therefore do not matter, only where it is opaque.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

// Without a precision std::to_chars writes the shortest text that reads back as the same double,
// and it ignores the locale: 0.5 becomes "0.5". The longest such text is far below 64 characters,
// so the result needs no error check.
std::string shortestText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The window of the menu that holds view (none when view is in no menu).
QWidget *popupOf(QWidget *view)
{
    // Qt::Popup is made of several bits and includes the bit of Qt::Window. The whole value has to
    // be compared, since testing for a common bit would also match an ordinary window.
    QWidget *window = view ? view->window() : nullptr;
    return window && (window->windowFlags() & Qt::Popup) == Qt::Popup ? window : nullptr;
}

// The program's popup menu as the toolbar opens it: its card at a global position kept on
// the screen, nested menus as children of the menu they were opened from. A nested menu
// opens beside its parent's card; its window takes no shadow margin on that side, so that
// no part of it lies over the parent's card.
class ToolbarPopup : public PopupWindow {
public:
    // globalPos is where the top left corner of the card goes, not that of the window, which is
    // larger by the shadow. For a nested menu the parent must be the menu it was opened from,
    // because closeMenusOf() climbs through the parents.
    ToolbarPopup(QWidget *parent, PopupMenuEntries items, QPoint globalPos, bool nested = false)
        : PopupWindow(parent)
    {
        setObjectName(QStringLiteral("toolbarMenu"));
        // As large as the menu's card and its shadow.
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window follows the size its layout asks for, so adjustSize() below has the final
        // size before the position is worked out.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(new PopupMenu(std::move(items), *this, this));
        // This has to come before the layout's margins are read back, because the card is measured
        // and placed without the shadow.
        castShadow(8, nested ? Qt::LeftEdge : Qt::Edges());
        adjustSize();
        // The card goes to the position, kept on the screen; its shadow lies around it.
        const QMargins shadow = layout->contentsMargins();
        // With margins of 8 on all sides, a window of 216 by 116 holds a card of 200 by 100. If
        // that card belongs at (50, 50), the window itself moves to (42, 42).
        const QSize card = size().shrunkBy(shadow);
        const QPoint at = keptOnScreen(globalPos, card);
        move(at - QPoint(shadow.left(), shadow.top()));
    }
};

// A menu row that records the pointer's position for the session while it moves over it.
class TrackedRow : public MenuRow {
public:
    // MenuRow takes a function without arguments, while the entries want the row they were tapped
    // on. runTap() stands between the two and passes this row along.
    TrackedRow(FFI *ffi, std::function<void(QWidget *row)> tap, QWidget *parent)
        : MenuRow([this] { runTap(); }, parent), m_ffi(ffi), m_tap(std::move(tap))
    {
        // Without tracking, Qt reports moves only while a mouse button is held, and the recorded
        // position would not follow a hovering pointer.
        setMouseTracking(true);
    }

protected:
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_ffi)
            m_ffi->inputModel().lastPointerPosition =
                window()->mapFromGlobal(event->globalPosition());
        MenuRow::mouseMoveEvent(event);
    }

private:
    void runTap()
    {
        if (m_tap) {
            // The tap may close the menu and with it delete this row and m_tap. The local copy
            // keeps the running function alive until it returns.
            std::function<void(QWidget *)> tap = m_tap;
            tap(this);
        }
    }

    // Weak, because the session may end while the menu is still open; the move handler then
    // records nothing.
    QPointer<FFI> m_ffi;
    std::function<void(QWidget *)> m_tap;
};

// A check or radio mark stands before the label and shows a state; the submenu arrow stands at the
// right end and has no checked look.
enum class Mark { none, check, radio, submenu };

// The side of a check, radio or submenu mark.
constexpr int kMarkSize = 18;

// Paints one mark whose state is fixed at construction. It never changes in place: a menu opened
// again makes new entries and with them new marks.
class MarkView : public QWidget {
public:
    MarkView(Mark mark, bool checked, bool enabled, QWidget *parent)
        : QWidget(parent), m_mark(mark), m_checked(checked), m_enabled(enabled)
    {
        setFixedSize(kMarkSize, kMarkSize);
        // Clicks and moves pass through to the widget below: to the row in an ordinary entry, and
        // to the small holder with the event filter in the custom resolution row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeData &theme = themeOf(this);
        // Disabled wins over checked: a checked but disabled mark is drawn in the hint colour, not
        // in the primary one.
        QColor color = m_checked && m_mark != Mark::submenu ? theme.primary : theme.text;
        if (!m_enabled)
            color = theme.hint;
        // Of the 18 pixels, 2.5 go on each side, which leaves a box of 13 by 13 with its centre at
        // (9, 9).
        const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
        if (m_mark == Mark::check) {
            if (m_checked) {
                QPainterPath path;
                path.addRoundedRect(box, 2, 2);
                p.fillPath(path, color);
                p.setPen(QPen(theme.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                // The points of the tick, like those of the arrow below, are given in the 18-pixel
                // square, so they have to be changed together with kMarkSize.
                p.drawPolyline(QPolygonF{QPointF(5.5, 9), QPointF(8, 11.5), QPointF(12.5, 6.5)});
            } else {
                p.setPen(QPen(color, 1.6));
                p.drawRoundedRect(box, 2, 2);
            }
        } else if (m_mark == Mark::radio) {
            p.setPen(QPen(color, 1.6));
            p.drawEllipse(box);
            if (m_checked) {
                p.setPen(Qt::NoPen);
                p.setBrush(color);
                p.drawEllipse(box.center(), 3.5, 3.5);
            }
        } else if (m_mark == Mark::submenu) {
            p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF{QPointF(7, 4.5), QPointF(11.5, 9), QPointF(7, 13.5)});
        }
    }

private:
    Mark m_mark;
    bool m_checked, m_enabled;
};

// A small icon button inside a menu row (the edit pencil, minus and plus).
class SmallIconButton : public QWidget {
public:
    // The clickable area is 28 by 28 whatever size the icon has. A disabled button still shows its
    // tooltip but has neither the hand cursor nor the hover circle.
    SmallIconButton(const QString &asset, const QString &tooltip, bool enabled,
                    std::function<void()> onPressed, QWidget *parent, int size = 16)
        : QWidget(parent), m_asset(asset), m_enabled(enabled), m_onPressed(std::move(onPressed)),
          m_size(size)
    {
        setFixedSize(28, 28);
        setToolTip(tooltip);
        setAttribute(Qt::WA_Hover);
        if (enabled)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const ThemeData &theme = themeOf(this);
        if (m_enabled && underMouse()) {
            p.setRenderHint(QPainter::Antialiasing);
            QColor tint = theme.text;
            tint.setAlpha(24);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        const QPixmap icon = tintedIcon(m_asset, QSize(m_size, m_size),
                                        m_enabled ? theme.text : theme.hint, devicePixelRatioF());
        p.drawPixmap((width() - m_size) / 2, (height() - m_size) / 2, icon);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    // Accepting the press makes this button the receiver of the release and keeps the press from
    // the row below. Otherwise a click on the pencil would also activate its entry, and that holds
    // for a disabled button too.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // The press counts only when the button is let go over it, so dragging off before the
        // release cancels it.
        if (m_enabled && m_onPressed && rect().contains(event->position().toPoint())) {
            // Copied first, because the function may close the menu and delete this button while
            // it runs.
            std::function<void()> run = m_onPressed;
            run();
        }
    }

private:
    QString m_asset;
    bool m_enabled;
    std::function<void()> m_onPressed;
    // The side of the drawn icon in logical pixels; it does not change the button's own size.
    int m_size;
};

// One toolbar menu entry: a label with a check, radio or submenu mark.
class ToolbarEntry : public PopupMenuEntry {
public:
    QPointer<FFI> ffi;
    QString label;
    Mark mark = Mark::none;
    bool checked = false;
    bool enabled = true;
    // False for an entry that must leave its menu open: one that opens a nested menu, or the
    // custom view style, which replaces the menu itself.
    bool closeOnActivate = true;
    // Extra pixels before the row's content; toolbarmenu::indented() sets it.
    int indent = 0;
    // Gets the tapped row, which the submenu entry needs to find the place for its nested menu.
    // The other kinds of entry ignore it.
    std::function<void(QWidget *row)> action;
    // When set, a pencil appears at the right end of the row and runs this instead of the action.
    std::function<void()> trailingAction;

    // The closures take copies of the fields and not the entry itself, so a built row does not
    // depend on how long its entry lives.
    QWidget *build(PopupMenuScope &, QWidget *parent) override
    {
        QPointer<FFI> session = ffi;
        auto run = action;
        const bool close = closeOnActivate;
        auto *row = new TrackedRow(
            ffi,
            [session, run, close](QWidget *self) {
                if (close) {
                    // The remote pointer goes back to where the local one was last seen.
                    if (session)
                        session->inputModel().refreshMousePos();
                }
                // The action may close the menu itself and so delete the row. The guard is then
                // null and closing is skipped.
                QPointer<QWidget> guard(self);
                if (run)
                    run(self);
                // Closing comes after the action, so that the action still finds the row and its
                // window in place.
                if (close && guard)
                    toolbarmenu::closeMenusOf(guard);
            },
            parent);
        row->setObjectName(QStringLiteral("toolbarMenuEntry"));
        // The visible text sits in a child label, so the row needs the name itself to be found by
        // assistive tools.
        row->setAccessibleName(label);
        row->setTappable(enabled);
        row->setMinimumHeight(kMenuRowHeight);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(kMenuRowInset + indent, 0, kMenuRowInset, 0);
        layout->setSpacing(8);
        if (mark == Mark::check || mark == Mark::radio)
            layout->addWidget(new MarkView(mark, checked, enabled, row));
        else if (indent > 0 && mark == Mark::none)
            // An indented entry without a mark keeps the mark's room, so that its text
            // starts where the text of an indented check entry starts.
            layout->addSpacing(kMarkSize + layout->spacing());
        auto *text = new QLabel(label, row);
        text->setObjectName(QStringLiteral("toolbarMenuLabel"));
        // The row has to get the moves and clicks over its text, both to record the pointer and to
        // be tapped.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (!enabled)
            text->setStyleSheet(QStringLiteral("color: %1").arg(themeOf(parent).hint.name()));
        // The stretch gives the label the spare width, which pushes the pencil and the arrow to
        // the right edge.
        layout->addWidget(text, 1);
        // The pencil repeats what the row does on a tap: it puts the remote pointer back, runs its
        // own action and closes the menus if the row still exists. It is disabled together with
        // the row.
        if (trailingAction) {
            auto trailing = trailingAction;
            QPointer<FFI> f = ffi;
            layout->addWidget(new SmallIconButton(
                QStringLiteral(":/assets/toolbar/edit.svg"), QString(), enabled,
                [trailing, f, row] {
                    if (f)
                        f->inputModel().refreshMousePos();
                    QPointer<QWidget> guard(row);
                    trailing();
                    if (guard)
                        toolbarmenu::closeMenusOf(guard);
                },
                row, 13));
        }
        if (mark == Mark::submenu)
            layout->addWidget(new MarkView(mark, false, enabled, row));
        return row;
    }
};

// An entry whose content the caller builds. The holder adds no margins, hover or tap handling, so
// the built widget takes care of its own input.
class CustomEntry : public PopupMenuEntry {
public:
    // Gets a function that closes the whole chain of menus, and the parent for the new widget. It
    // must return a widget, which goes straight into the layout.
    std::function<QWidget *(std::function<void()>, QWidget *)> make;
    QWidget *build(PopupMenuScope &, QWidget *parent) override
    {
        auto *holder = new QWidget(parent);
        holder->setObjectName(QStringLiteral("toolbarMenuCustom"));
        auto *layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        // The close function may be kept by the built widget's callbacks. The weak pointer turns a
        // call after the menu is gone into nothing.
        QPointer<QWidget> self(holder);
        layout->addWidget(make(
            [self] {
                if (self)
                    toolbarmenu::closeMenusOf(self);
            },
            holder));
        return holder;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------
// Menu entries.

namespace toolbarmenu {

// Climbs from the menu holding view to the outermost one and closes that. For a row in a submenu
// the first step finds the nested popup, the loop finds the menu it was opened from, and the climb
// ends there because that menu's parent is in no popup. A view in no menu, or a null one, closes
// nothing.
void closeMenusOf(QWidget *view)
{
    QWidget *root = popupOf(view);
    while (root && popupOf(root->parentWidget()))
        root = popupOf(root->parentWidget());
    if (root)
        root->close();
}

// An empty onPressed gives a disabled row. The menus use that to show an entry that exists but is
// not available now, such as the trackpad speed in view-only mode.
std::shared_ptr<PopupMenuEntry> button(FFI &ffi, QString label, std::function<void()> onPressed,
                                       std::function<void()> trailingAction)
{
    auto entry = std::make_shared<ToolbarEntry>();
    entry->ffi = &ffi;
    entry->label = std::move(label);
    entry->enabled = bool(onPressed);
    if (onPressed)
        entry->action = [onPressed](QWidget *) { onPressed(); };
    entry->trailingAction = std::move(trailingAction);
    return entry;
}

// The value passed on is the opposite of the one shown when the entry was made, not of the state
// at the time of the click. A missing value counts as unchecked, so the first click asks for true.
std::shared_ptr<PopupMenuEntry> check(FFI &ffi, TToggleMenu item)
{
    auto entry = std::make_shared<ToolbarEntry>();
    entry->ffi = &ffi;
    entry->label = item.label;
    entry->mark = Mark::check;
    entry->checked = item.value.value_or(false);
    entry->enabled = bool(item.onChanged);
    const bool next = !entry->checked;
    if (item.onChanged)
        entry->action = [changed = item.onChanged, next](QWidget *) { changed(next); };
    return entry;
}

// Tapping the radio that is already selected calls onChanged again with the same value; nothing
// here filters that out.
std::shared_ptr<PopupMenuEntry> radio(FFI &ffi, TRadioMenu item, bool closeOnActivate)
{
    auto entry = std::make_shared<ToolbarEntry>();
    entry->ffi = &ffi;
    entry->label = item.label;
    entry->mark = Mark::radio;
    entry->checked = item.selected();
    entry->enabled = bool(item.onChanged);
    entry->closeOnActivate = closeOnActivate;
    if (item.onChanged)
        entry->action = [changed = item.onChanged, value = item.value](QWidget *) {
            changed(value);
        };
    return entry;
}

// The children are captured as shared pointers, so the row can be tapped repeatedly and each tap
// builds a new nested menu from the same entries. Their checked states are those of the moment the
// outer menu was put together.
std::shared_ptr<PopupMenuEntry> submenu(FFI &ffi, QString label, PopupMenuEntries children)
{
    auto entry = std::make_shared<ToolbarEntry>();
    entry->ffi = &ffi;
    entry->label = std::move(label);
    entry->mark = Mark::submenu;
    entry->closeOnActivate = false;
    entry->action = [children](QWidget *row) {
        // The nested menu becomes a child of the menu the row is in, which is the link
        // closeMenusOf() follows upwards.
        QWidget *menu = popupOf(row);
        // Its card just right of this menu's card (the row's), its first row level with this
        // row: the card's padding above it.
        QWidget *card = row->parentWidget();
        // The row is taken to be a direct child of the card. With 6 pixels of padding and the row
        // at height 300, the nested card starts at 294, and its own padding brings its first row
        // to 300 again.
        const int padding = card->layout() ? card->layout()->contentsMargins().top() : 0;
        // A card with its left edge at 400 and a width of 180 puts the nested card at 581, one
        // pixel past its right edge.
        const QPoint at(card->mapToGlobal(QPoint(card->width(), 0)).x() + 1,
                        row->mapToGlobal(QPoint(0, -padding)).y());
        auto *nested = new ToolbarPopup(menu ? menu : row->window(), children, at, true);
        nested->show();
    };
    return entry;
}

// Changes the entry it is given and returns the same one. Dividers and custom entries have no
// indent and come back unchanged.
std::shared_ptr<PopupMenuEntry> indented(std::shared_ptr<PopupMenuEntry> entry)
{
    if (auto *item = dynamic_cast<ToolbarEntry *>(entry.get()))
        item->indent = 20;
    return entry;
}

std::shared_ptr<PopupMenuEntry> divider()
{
    return std::make_shared<PopupMenuDivider>();
}

std::shared_ptr<PopupMenuEntry>
custom(FFI &, std::function<QWidget *(std::function<void()> close, QWidget *parent)> build)
{
    auto entry = std::make_shared<CustomEntry>();
    entry->make = std::move(build);
    return entry;
}

} // namespace toolbarmenu

// ---------------------------------------------------------------------------------------
// State.

// ---------------------------------------------------------------------------------------
// Icon buttons.

ToolbarIconButton::ToolbarIconButton(const QString &asset, const QString &tooltip, QColor color,
                                     QColor hoverColor, std::function<void()> onPressed,
                                     QWidget *parent)
    : QWidget(parent), m_asset(asset), m_color(color), m_hoverColor(hoverColor),
      m_onPressed(std::move(onPressed))
{
    setObjectName(QStringLiteral("toolbarButton"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAttribute(Qt::WA_Hover);
    // A button made without a function keeps the arrow cursor until setOnPressed() gives it one.
    if (m_onPressed)
        setCursor(Qt::PointingHandCursor);
    // A single animation is reused for both directions. It drives m_hoverShare, which runs from 0
    // for the plain colour to 1 for the hover colour.
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(kHoverFadeMs);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_hoverShare = value.toDouble();
        update();
    });
    resize();
}

QColor ToolbarIconButton::shownColor() const
{
    return lerpColor(m_color, m_hoverColor, m_hoverShare);
}

// Starts from the share shown at the moment, so that a pointer leaving halfway does not make the
// colour jump: from 0.4 the button fades to 0, again over the full 200 milliseconds.
void ToolbarIconButton::fadeTo(double share)
{
    m_fade->stop();
    m_fade->setStartValue(m_hoverShare);
    m_fade->setEndValue(share);
    m_fade->start();
}

// The painter takes precedence over the asset and gets the box without the margins. The call sets
// the fixed size anew from width and margins, so a caller that wants another size has to set it
// again afterwards.
void ToolbarIconButton::setIconPainter(std::function<void(QPainter &, const QRect &)> painter,
                                       int width)
{
    m_iconPainter = std::move(painter);
    m_width = width;
    resize();
    update();
}

// The margins are inside the widget: they are not filled with the colour, but a click on them
// still counts as one on the button.
void ToolbarIconButton::setMargins(int horizontal, int vertical)
{
    m_hMargin = horizontal;
    m_vMargin = vertical;
    resize();
}

// Lets a button get its function after it was made, for functions that need a pointer to the
// button itself.
void ToolbarIconButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    setCursor(m_onPressed ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Does what a left click does; openMenu() uses it to open a menu without the mouse.
void ToolbarIconButton::press()
{
    if (m_onPressed) {
        // The function may replace m_onPressed or lead to the button's deletion, so a copy is run.
        std::function<void()> run = m_onPressed;
        run();
    }
}

// Hides QWidget::resize() and takes the size from the fields. A monitor button in a menu, with
// margins of 6 and 12, becomes 56 high: 32 + 2 * 12.
void ToolbarIconButton::resize()
{
    setFixedSize(m_width + 2 * m_hMargin, kIcon + 2 * m_vMargin);
}

void ToolbarIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The height comes from the widget and not from kIcon, so that the handle's buttons, fixed at
    // 22 by 20 without margins, fill exactly their own box.
    const QRect box(m_hMargin, m_vMargin, m_width, height() - 2 * m_vMargin);
    QPainterPath path;
    // The radius is 8 but at most half the height, so a low box ends in half circles instead of a
    // broken outline.
    path.addRoundedRect(QRectF(box), std::min(8, box.height() / 2), std::min(8, box.height() / 2));
    p.fillPath(path, shownColor());
    if (m_iconPainter) {
        m_iconPainter(p, box);
    } else if (!m_asset.isEmpty()) {
        // The icon fills three quarters of the box, centred.
        const int side = box.height() * 3 / 4;
        // In a box 32 high the icon has a side of 24 and 4 pixels above and below. It is tinted
        // white whatever the button's colour is.
        p.drawPixmap(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2,
                     tintedIcon(m_asset, QSize(side, side), Qt::white, devicePixelRatioF()));
    }
}

void ToolbarIconButton::enterEvent(QEnterEvent *)
{
    m_hover = true;
    fadeTo(1);
}

void ToolbarIconButton::leaveEvent(QEvent *)
{
    m_hover = false;
    fadeTo(0);
}

void ToolbarIconButton::mousePressEvent(QMouseEvent *event)
{
    // An ignored press would go on to the parent, and the release would not come back to this
    // button.
    event->accept();
}

void ToolbarIconButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Other mouse buttons, and a release outside the widget, do nothing.
    if (event->button() == Qt::LeftButton && m_onPressed &&
        rect().contains(event->position().toPoint())) {
        std::function<void()> run = m_onPressed;
        run();
    }
}

// ---------------------------------------------------------------------------------------
// Custom scale.

namespace {

// The slider of the custom scale: the percent printed on a 52 by 24 thumb.
class ScaleSlider : public QSlider {
public:
    explicit ScaleSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
    {
        // The positions are steps of a share from 0 to 1. CustomScaleControls divides and
        // multiplies by the same 995, so the three places have to change together.
        setRange(0, 995);
        setMinimumWidth(200);
        setFixedHeight(28);
    }

protected:
    // Draws the track, the thumb and the text itself and does not call the base, so no style draws
    // a second handle under this one.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeData &theme = themeOf(this);
        // The lower limit of 1 keeps an empty range from dividing by zero.
        const double pos = double(value() - minimum()) / std::max(1, maximum() - minimum());
        // The track is inset by half the thumb's width so that the thumb stays inside at both
        // ends. At a width of 200 it runs from 26 to 174; a share of 0 puts the thumb at 0 to 52,
        // a share of 0.5 at 74 to 126.
        const double left = 26, right = width() - 26.0;
        const double x = left + pos * (right - left);
        const double cy = height() / 2.0;
        QColor inactive = theme.primary;
        inactive.setAlphaF(0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(inactive);
        p.drawRoundedRect(QRectF(left, cy - 2, right - left, 4), 2, 2);
        p.setBrush(theme.primary);
        p.drawRoundedRect(QRectF(left, cy - 2, x - left, 4), 2, 2);
        const QRectF thumb(x - 26, cy - 12, 52, 24);
        // The thumb deepened until its white value reads at 4.5:1.
        p.setBrush(ensureContrast(theme.primary, Qt::white, 4.5));
        p.drawRoundedRect(thumb, 4, 4);
        QFont font = roleFont(this->font(), TextRole::bodySmall);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(Qt::white);
        // The percent is worked out from the slider's own position, so it follows the thumb at
        // once while it is dragged.
        p.drawText(thumb, Qt::AlignCenter,
                   QString::number(customscale::mapPosToPercent(pos)) + u'%');
    }
};

} // namespace

// The state object stands between the parts: the slider and the two buttons change it, and its
// changed signal brings the result back through sync(). An empty onChanged is allowed by the
// display menu, which passes none.
CustomScaleControls::CustomScaleControls(FFI &ffi, std::function<void(int)> onChanged,
                                         QWidget *parent)
    : QWidget(parent), m_state(new CustomScaleState(ffi, std::move(onChanged), this))
{
    setObjectName(QStringLiteral("customScaleControls"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 2, 12, 2);
    layout->setSpacing(4);
    layout->addWidget(new SmallIconButton(QStringLiteral(":/assets/toolbar/minus.svg"),
                                          trOf(ffi, QStringLiteral("Decrease")), true,
                                          [this] { m_state->nudge(-1); }, this));
    m_slider = new ScaleSlider(this);
    m_slider->setAccessibleName(trOf(ffi, QStringLiteral("Custom scale slider")));
    layout->addWidget(m_slider, 1);
    layout->addWidget(new SmallIconButton(QStringLiteral(":/assets/toolbar/plus.svg"),
                                          trOf(ffi, QStringLiteral("Increase")), true,
                                          [this] { m_state->nudge(1); }, this));
    QObject::connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // Turns the step into a share: 995 becomes 1.0, and 199 becomes 0.2.
        m_state->moveSlider(value / 995.0);
    });
    QObject::connect(m_state, &CustomScaleState::changed, this, &CustomScaleControls::sync);
    // Shows the state's starting value until the stored one has been read.
    sync();
    // The stored percent, once the controls are shown.
    QPointer<CustomScaleState> state(m_state);
    // The timer is bound to the state object, so it does not fire once the controls and their
    // state are gone.
    QTimer::singleShot(0, m_state, [state] {
        if (state)
            startTask(state->load(), QStringLiteral("[CustomScale] Failed to get initial value: "));
    });
}

void CustomScaleControls::fadeIn()
{
    // Once set, the effect belongs to the widget, and clearing it at the end of the fade also
    // deletes it.
    auto *opacity = new QGraphicsOpacityEffect(this);
    // Set to 0 before the animation starts, so that the controls do not flash at full strength for
    // a frame.
    opacity->setOpacity(0);
    setGraphicsEffect(opacity);
    auto *fade = new QPropertyAnimation(opacity, "opacity", this);
    fade->setDuration(kCustomScaleFadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Fully shown, the controls draw without the effect again.
    connect(fade, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    // The animation deletes itself at the end, so no field has to keep it.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void CustomScaleControls::sync()
{
    // Without the blocker, setValue() would emit valueChanged and come back as moveSlider(), as if
    // the user had moved the thumb, with the share rounded to a step.
    const QSignalBlocker block(m_slider);
    // A share of 0.5 gives 497.5, which is rounded to step 498.
    m_slider->setValue(int(std::round(m_state->sliderPos() * 995)));
    m_slider->setAccessibleDescription(QString::number(m_state->value()) + u'%');
    // setValue() repaints nothing when the step stays the same, so the repaint is asked for
    // explicitly.
    m_slider->update();
}

// ---------------------------------------------------------------------------------------
// The handle.

DraggableShowHide::DraggableShowHide(FFI &ffi, ToolbarState &state,
                                     std::function<void(bool)> setFullscreen, QWidget *parent)
    : QFrame(parent), m_ffi(&ffi), m_state(state), m_setFullscreen(std::move(setFullscreen))
{
    setObjectName(QStringLiteral("toolbarHandle"));
    WindowContext &context = ffi.context();
    // Pairs each local option with the field that holds its bound. The bounds are shares of the
    // handle's free travel and limit where a finished drag may leave it.
    const std::pair<const char *, double *> bounds[] = {{"remote-menubar-drag-left", &m_left},
                                                        {"remote-menubar-drag-right", &m_right}};
    for (const auto &[name, bound] : bounds) {
        const QString key = QString::fromLatin1(name);
        bool ok = false;
        // An unset option reads as text that is no number, so ok tells both an unset and an
        // unreadable bound from a stored one.
        const double stored = localOption(context, key).toDouble(&ok);
        if (ok) {
            *bound = stored;
        } else {
            // An unset or unreadable bound keeps its default, which is stored.
            startTask(context.bind().mainSetLocalOption(key, QString::number(*bound, 'f', 1)),
                      QStringLiteral("handle bounds: "));
        }
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(2);
    // The grip is a plain widget without a class of its own; eventFilter() paints it and turns its
    // mouse events into the drag signals.
    m_grip = new QWidget(this);
    m_grip->setObjectName(QStringLiteral("toolbarDragGrip"));
    m_grip->setFixedSize(20, kHandleHeight);
    m_grip->setCursor(Qt::SizeHorCursor);
    m_grip->installEventFilter(this);
    layout->addWidget(m_grip);
    auto makeButton = [this](std::function<void()> press) {
        QColor hover = toolbartheme::accent;
        hover.setAlphaF(0.15);
        auto *button = new ToolbarIconButton(QString(), QString(), Qt::transparent, hover,
                                             std::move(press), this);
        // setMargins() sets the size from the button's fields, so the handle's own size has to
        // follow it and not come before.
        button->setMargins(0, 0);
        button->setFixedSize(22, kHandleHeight);
        return button;
    };
    // Asks for the opposite of the current state when pressed. The icon does not change here but
    // when the toolbar's notifier on the fullscreen state calls refresh().
    m_fullscreen = makeButton([this] {
        if (m_ffi && m_setFullscreen)
            m_setFullscreen(!m_ffi->context().stateGlobal().fullscreen.value());
    });
    m_fullscreen->setObjectName(QStringLiteral("toolbarFullscreen"));
    // The handle works on the shared state only. The toolbar watches m_state.show and then moves
    // the bar and refreshes this button.
    m_showHide = makeButton([this] {
        if (m_ffi)
            m_state.switchShow(m_ffi->sessionId());
    });
    m_showHide->setObjectName(QStringLiteral("toolbarShowHide"));
    layout->addWidget(m_fullscreen);
    layout->addWidget(m_showHide);
    setFixedHeight(kHandleHeight);
    refresh();
}

// Brings tooltips and icons in line with the fullscreen and shown states. The constructor calls
// it, and afterwards the toolbar whenever one of the two changes or the row is rebuilt. Without a
// session nothing is touched.
void DraggableShowHide::refresh()
{
    if (!m_ffi)
        return;
    const bool full = m_ffi->context().stateGlobal().fullscreen.value();
    const bool shown = m_state.show.value();
    auto paintIcon = [this](QString asset) {
        // The theme and the pixel ratio are read while painting, so a repaint is enough when they
        // change. The buttons are children of the handle, so the captured pointer outlives them.
        return [this, asset](QPainter &p, const QRect &box) {
            const ThemeData &theme = themeOf(this);
            const int side = 16;
            p.drawPixmap(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2,
                         tintedIcon(asset, QSize(side, side), theme.icon, devicePixelRatioF()));
        };
    };
    m_fullscreen->setToolTip(
        translate(m_ffi->context(), full ? QStringLiteral("Exit Fullscreen")
                                         : QStringLiteral("Fullscreen")));
    m_fullscreen->setIconPainter(paintIcon(full ? QStringLiteral(":/assets/toolbar/fullscreen_exit.svg")
                                                : QStringLiteral(":/assets/toolbar/fullscreen.svg")),
                                 22);
    m_showHide->setToolTip(translate(m_ffi->context(), shown ? QStringLiteral("Hide Toolbar")
                                                             : QStringLiteral("Show Toolbar")));
    m_showHide->setIconPainter(paintIcon(shown ? QStringLiteral(":/assets/toolbar/chevron_up.svg")
                                               : QStringLiteral(":/assets/toolbar/chevron_down.svg")),
                               22);
    // setIconPainter() has just given both buttons the height of a bar button, 32 pixels; this
    // puts them back to the height of the handle.
    for (ToolbarIconButton *button : {m_fullscreen, m_showHide}) {
        button->setMargins(0, 0);
        button->setFixedSize(22, kHandleHeight);
    }
    update();
}

// Handles the grip's events by itself and swallows the mouse events of the buttons that start no
// drag. Events it does not name go on to the base class.
bool DraggableShowHide::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_grip) {
        switch (event->type()) {
        case QEvent::Paint: {
            // Painting another widget from here is allowed because this runs within that widget's
            // own paint event. Returning true then skips its normal painting.
            QPainter p(m_grip);
            const int side = 18;
            p.drawPixmap((m_grip->width() - side) / 2, (m_grip->height() - side) / 2,
                         tintedIcon(QStringLiteral(":/assets/toolbar/drag_indicator.svg"),
                                    QSize(side, side), themeOf(this).icon, devicePixelRatioF()));
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton) {
                m_pressed = true;
                // The signals carry global positions because the grip moves along with the
                // pointer: in its own coordinates the pointer would hardly seem to move.
                emit dragStarted(mouse->globalPosition().toPoint());
            }
            return true;
        }
        case QEvent::MouseMove:
            // The flag is set by the left button only, so moves with another button held move
            // nothing.
            if (m_pressed)
                emit dragMoved(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        case QEvent::MouseButtonRelease:
            if (m_pressed) {
                m_pressed = false;
                emit dragEnded(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            }
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void DraggableShowHide::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(this);
    // Square top corners, bottom corners of radius 5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0, -0.5, -0.5);
    QPainterPath path;
    // The outline is inset by half a pixel at the sides and the bottom, so that its one-pixel line
    // falls inside the widget. The top has no inset and meets the bar above it.
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - 5);
    path.quadTo(r.bottomRight(), QPointF(r.right() - 5, r.bottom()));
    path.lineTo(r.left() + 5, r.bottom());
    path.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - 5));
    path.closeSubpath();
    p.fillPath(path, theme.menuBarBackground);
    p.setPen(QPen(theme.colors.toolbarBorder, 1));
    p.drawPath(path);
}

// ---------------------------------------------------------------------------------------
// The toolbar.

namespace {

// The row of an action entry, or a divider.
std::shared_ptr<PopupMenuEntry> textEntry(FFI &ffi, const TTextMenu &item)
{
    return item.divider ? toolbarmenu::divider()
                        : toolbarmenu::button(ffi, item.label, item.onPressed, item.trailingAction);
}

// The miniature of the peer's display layout in a 32-pixel-high space: its width.
double miniatureWidth(FFI &ffi)
{
    // The layout is drawn at three quarters of the height, 24 pixels, with a margin of 4 around
    // it. Two displays of 1920 by 1080 side by side measure 3840 by 1080: 3840 * 24 / 1080 is
    // 85.3, and with the margins 93.3. With no known layout the width is 0, which callers raise to
    // at least 1.
    const std::optional<QRectF> r = ffi.ffiModel().globalDisplaysRect();
    if (!r || r->height() <= 0)
        return 0;
    const double k = 32 / r->height() * 0.75;
    const double c = (32 - r->height() * k) * 0.5;
    return r->width() * k + 2 * c;
}

// Draws one numbered cell for each display, counting from 1, with the one at index current
// highlighted. A current of -1 matches no cell, so all of them stay white.
void paintMiniature(QPainter &p, const QRect &box, FFI &ffi, const QColor &currentColor,
                    int current)
{
    const std::optional<QRectF> r = ffi.ffiModel().globalDisplaysRect();
    if (!r || r->height() <= 0)
        return;
    // Scale and margin are the same as in miniatureWidth(); if only one of the two changed, the
    // cells would no longer fit the button made for them.
    const double k = 32 / r->height() * 0.75;
    const double c = (32 - r->height() * k) * 0.5;
    const QList<Display> displays = ffi.ffiModel().peerInfo().displays.value();
    // The translation, pen, brush and font set below must not reach what the caller paints next.
    p.save();
    p.translate(box.topLeft());
    for (int i = 0; i < displays.size(); ++i) {
        const Display &d = displays[i];
        // Sizes are divided by a scale above 1, while positions are used as they come: a display
        // 3840 wide at scale 2 gets a cell for 1920.
        const double s = d.scale > 1 ? d.scale : 1;
        const double w = std::floor(d.width / s), h = std::floor(d.height / s);
        // The offset of the whole layout is taken off first, so displays left of or above the
        // origin land inside the box too. With two displays of 1920 by 1080, the second cell
        // starts at 1920 * 0.0222 + 4, about 46.7.
        const QRectF cell((d.x - r->left()) * k + c, (d.y - r->top()) * k + c, w * k, h * k);
        p.setPen(QPen(Qt::gray, 1));
        // The current screen's colour deepened until its white number reads at 4.5:1.
        p.setBrush(i == current ? ensureContrast(currentColor, Qt::white, 4.5) : QColor(Qt::white));
        p.drawRect(cell);
        QFont font = p.font();
        font.setWeight(QFont::Bold);
        // Sized after the smaller side of the cell: 42.7 by 24 gives 15 pixels. The minimum of 1
        // is needed because a font cannot have a pixel size of 0.
        font.setPixelSize(std::max(1, int(0.65 * std::min(cell.width(), cell.height()))));
        p.setFont(font);
        p.setPen(i == current ? QColor(Qt::white) : toolbartheme::inactive);
        p.drawText(cell, Qt::AlignCenter, QString::number(i + 1));
    }
    p.restore();
}

// Flips a session toggle and reads it back; the requested value when the core answers none.
QCoro::Task<bool> flipAndRead(KalvenorImpl &bind, QUuid session, QString name, bool requested)
{
    // The core is asked to flip the option, not to set it to a value. Reading it back shows where
    // it really ended, also when the menu's check mark was out of date.
    co_await bind.sessionToggleOption(session, name);
    const std::optional<bool> state = co_await bind.sessionGetToggleOption(session, name);
    co_return state.value_or(requested);
}

// The arguments are taken by value because the menu entry that starts the task may be destroyed
// before it ends. The session is checked again after each wait before it is touched.
QCoro::Task<> toggleViewMode(QPointer<FFI> ffi, QString id, bool requested)
{
    if (!ffi)
        co_return;
    // The core's interface and the session id are fetched before the first wait, so the calls to
    // the core do not go through the session object.
    KalvenorImpl &bind = ffi->context().bind();
    const QUuid session = ffi->sessionId();
    const QString myCursor = QStringLiteral("show-my-cursor");
    const QString viewOnlyKey = QStringLiteral("view-only");
    const bool viewOnly = co_await flipAndRead(bind, session, viewOnlyKey, requested);
    if (!ffi)
        co_return;
    ffi->ffiModel().setViewOnly(id, viewOnly);
    // The cursor option is read again after the flip, so that both values in the model match the
    // core. Without an answer the cursor takes the requested value too.
    const std::optional<bool> cursor = co_await bind.sessionGetToggleOption(session, myCursor);
    if (ffi)
        ffi->ffiModel().setShowMyCursor(cursor.value_or(requested));
}

// The counterpart of toggleViewMode(): it flips the cursor option first and lets view-only mode
// follow it.
QCoro::Task<> toggleShowMyCursor(QPointer<FFI> ffi, QString id, bool requested)
{
    if (!ffi)
        co_return;
    KalvenorImpl &bind = ffi->context().bind();
    const QUuid session = ffi->sessionId();
    const QString myCursor = QStringLiteral("show-my-cursor");
    const QString viewOnlyKey = QStringLiteral("view-only");
    const bool shown = co_await flipAndRead(bind, session, myCursor, requested);
    if (!ffi)
        co_return;
    ffi->ffiModel().setShowMyCursor(shown);
    // Showing one's own cursor on the peer always ends in view-only mode.
    if (shown && !ffi->ffiModel().viewOnly) {
        // Flipped only while the mode is off, as checked above: the core offers a flip and no set,
        // so a second one would switch the mode off again.
        const bool viewOnly = co_await flipAndRead(bind, session, viewOnlyKey, requested);
        if (ffi)
            ffi->ffiModel().setViewOnly(id, viewOnly);
    }
}

QCoro::Task<> setScrollStyle(QPointer<FFI> ffi, QString value)
{
    if (!ffi)
        co_return;
    // The choice is stored before the canvas model is told to update, so that the update comes
    // after the new value has reached the core.
    co_await ffi->context().bind().sessionSetScrollStyle(ffi->sessionId(), value);
    if (ffi)
        co_await ffi->canvasModel().updateScrollStyle();
}

} // namespace

// The page becomes the parent, and the toolbar lies over its full width. m_hoverKey is taken from
// the object's address and masked to 31 bits, so it is never negative; the destructor uses the
// same key to take the hover handler back. The hover callbacks may be empty.
RemoteToolbar::RemoteToolbar(QString id, FFI &ffi, ToolbarState &state, SetHoverCallback setHover,
                             ClearHoverCallback clearHover, QWidget *page, int autoHideMs)
    : QWidget(page), m_id(std::move(id)), m_ffi(&ffi), m_state(state),
      m_clearHover(std::move(clearHover)), m_hoverKey(int(reinterpret_cast<quintptr>(this) & 0x7fffffff))
{
    setObjectName(QStringLiteral("remoteToolbar"));
    m_barFrame = new QFrame(this);
    m_barFrame->setObjectName(QStringLiteral("remoteToolbarBar"));
    auto *barLayout = new QHBoxLayout(m_barFrame);
    barLayout->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(m_barFrame);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The row keeps the width its buttons need instead of being squeezed. On a narrow page the
    // area scrolls sideways, and place() adds room for the scroll bar.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);

    // Made without a parent, since the scroll area takes it over in setWidget().
    m_row = new QWidget;
    m_row->setObjectName(QStringLiteral("remoteToolbarRow"));
    m_row->setAutoFillBackground(false);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(4, 0, 4, 0);
    m_rowLayout->setSpacing(0);
    m_scroll->setWidget(m_row);
    // The bar draws its own surface (setWidget turned the row's filling on).
    m_row->setAutoFillBackground(false);
    barLayout->addWidget(m_scroll);
    // The frame's surface and border are painted in eventFilter().
    m_barFrame->installEventFilter(this);

    m_handle = new DraggableShowHide(ffi, state, [this](bool on) { setFullscreen(on); }, this);
    // The bar and its handle float over the image: each casts a small shadow.
    for (QWidget *raised : {static_cast<QWidget *>(m_barFrame), static_cast<QWidget *>(m_handle)}) {
        auto *shadow = new QGraphicsDropShadowEffect(raised);
        shadow->setBlurRadius(kShadowBlur);
        shadow->setOffset(0, 1.5);
        shadow->setColor(QColor(0, 0, 0, 90));
        raised->setGraphicsEffect(shadow);
    }
    // A drag is measured from its start: the handle's place and the pointer's are kept, and later
    // moves are worked out from them, so that rounding does not add up.
    QObject::connect(m_handle, &DraggableShowHide::dragStarted, this, [this](QPoint at) {
        m_dragging = true;
        m_dragStart = at;
        m_handleStartX = m_handle->x();
    });
    // While dragged, the handle moves freely over the whole width; the stored bounds apply only
    // when it is let go. From x 400, a pointer going from 1000 to 1050 puts the handle at 450.
    QObject::connect(m_handle, &DraggableShowHide::dragMoved, this, [this](QPoint at) {
        m_handle->move(std::clamp(m_handleStartX + at.x() - m_dragStart.x(), 0,
                                  std::max(0, width() - m_handle->width())),
                       m_handle->y());
    });
    QObject::connect(m_handle, &DraggableShowHide::dragEnded, this, [this](QPoint at) {
        // The width the handle can travel, at least 1 so that the division below holds on a page
        // no wider than the handle.
        const int span = std::max(1, width() - m_handle->width());
        // On a page 1000 wide with a handle of 100 the span is 900. Moving 180 pixels to the right
        // from 0.5 gives 0.7.
        double fraction = m_dragPosition + double(at.x() - m_dragStart.x()) / span;
        if (fraction < m_handle->leftBound())
            fraction = m_handle->leftBound();
        if (fraction > m_handle->rightBound())
            fraction = m_handle->rightBound();
        m_dragPosition = fraction;
        // Cleared before place(), which leaves the handle where it is during a drag. Only then
        // does it go to the share kept within the bounds.
        m_dragging = false;
        if (m_ffi) {
            const QString key = QStringLiteral("remote-menubar-drag-x");
            // The position is an option of the session's peer, so different peers can have the
            // handle in different places. loadDragPosition() reads it under the same key.
            startTask(m_ffi->context().bind().sessionPeerOption(
                          m_ffi->sessionId(), key, QString::fromStdString(shortestText(fraction))),
                      QStringLiteral("handle position: "));
        }
        place();
        // The hide timer does nothing during a drag, so the countdown has to be started again once
        // it is over.
        if (m_state.show.value())
            triggerAutoHide();
    });

    m_hide = new DebouncedInt(0, autoHideMs, [this](int) { onHideTimer(); }, this);
    m_adjustor = new ScreenAdjustor(ffi, [this] { setFullscreen(false); }, this);
    // Read when it is needed, so the adjustor gets the window's size at that moment and not the
    // one at construction.
    m_adjustor->viewSize = [this] { return window()->size(); };

    if (setHover) {
        QPointer<RemoteToolbar> self(this);
        // Coming onto the image starts the countdown and notes that the pointer is there. Leaving
        // it clears the note, and onHideTimer() then does not fold the bar, for instance while the
        // pointer is over the buttons.
        setHover(m_hoverKey, [self](bool entered) {
            if (!self)
                return;
            if (entered) {
                self->triggerAutoHide();
                self->m_cursorOverImage = true;
            } else {
                self->m_cursorOverImage = false;
            }
        });
    }

    // Rebuilds coalesce into one per turn of the event loop.
    auto *rebuildTimer = new QTimer(this);
    rebuildTimer->setSingleShot(true);
    rebuildTimer->setInterval(0);
    QObject::connect(rebuildTimer, &QTimer::timeout, this, &RemoteToolbar::rebuild);
    // Starting the running timer again only restarts it, so several changes in one turn end in one
    // rebuild. The delay also keeps the rebuild out of the press handler that caused the change.
    auto later = [rebuildTimer] { rebuildTimer->start(); };
    QObject::connect(&ffi.ffiModel(), &FfiModel::changed, this, later);
    QObject::connect(&ffi.recordingModel(), &RecordingModel::changed, this, later);
    QObject::connect(&ffi.chatModel(), &ChatModel::changed, this, later);
    // A callback added with addNotifier() lasts only as long as the object it returns. The
    // notifiers are therefore kept in members, and dropping one would silently end its updates.
    m_pinNotifier = state.pinProperty().addNotifier(later);
    // Folding and unfolding changes the geometry but not the buttons, so this runs at once and
    // without a rebuild. An unfolded bar starts its countdown unless the handle is being dragged.
    m_showNotifier = state.show.addNotifier([this] {
        m_handle->refresh();
        place();
        if (m_state.show.value() && !m_dragging)
            triggerAutoHide();
    });
    m_displayNotifier = ffi.ffiModel().peerInfo().displays.addNotifier(later);
    m_mobileNotifier = ffi.dialogManager().mobileActionsOverlayVisible.addNotifier(later);
    m_fullscreenNotifier = ffi.context().stateGlobal().fullscreen.addNotifier([this] {
        m_handle->refresh();
    });
    SharedRegistry &registry = ffi.context().registry();
    // This state and the next are watched only if they are registered for the peer at this moment.
    if (registry.find<PrivacyModeState>(PrivacyModeState::tag(m_id)))
        m_privacyNotifier = PrivacyModeState::find(registry, m_id).addNotifier(later);
    if (registry.find<CurrentDisplayState>(CurrentDisplayState::tag(m_id)))
        m_currentDisplayNotifier = CurrentDisplayState::find(registry, m_id).addNotifier(later);

    // The toolbar spans the page but is in no layout, so it has to follow the page's resizes
    // itself.
    page->installEventFilter(this);
    // The first build runs directly, not through the timer, so that the bar has its buttons and
    // size when it is shown.
    rebuild();
    show();
    // The handle's stored position, after the first frame.
    QPointer<RemoteToolbar> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            startTask(self->loadDragPosition(), QStringLiteral("handle position: "));
    });
}

// The page keeps the hover handler under this toolbar's key, so it is removed here.
RemoteToolbar::~RemoteToolbar()
{
    if (m_clearHover)
        m_clearHover(m_hoverKey);
}

// Until the answer is there, the handle stands where the field's initial value puts it; place()
// then moves it.
QCoro::Task<> RemoteToolbar::loadDragPosition()
{
    if (!m_ffi)
        co_return;
    QPointer<RemoteToolbar> self(this);
    const QString key = QStringLiteral("remote-menubar-drag-x");
    const std::optional<QString> text =
        co_await m_ffi->context().bind().sessionGetOption(m_ffi->sessionId(), key);
    if (!self)
        co_return;
    bool ok = false;
    const double value = text.value_or(QStringLiteral("0.5")).toDouble(&ok);
    // A text such as "nan" or "inf" converts without an error, so ok alone is not enough. A value
    // outside 0 to 1 is kept as it is, since place() clamps it.
    m_dragPosition = ok && std::isfinite(value) ? value : 0.5;
    place();
}

// The counter has no meaning of its own. It goes up so that each call gives m_hide a value
// different from the last one.
int RemoteToolbar::triggerAutoHide()
{
    m_hide->setValue(m_hide->value() + 1);
    return m_hide->value();
}

// Folds the bar only when it is shown and unpinned, the pointer is over the image and no drag is
// running. Setting the state is enough: the notifier on it does the rest.
void RemoteToolbar::onHideTimer()
{
    if (m_state.pin())
        return;
    // An automatic hide leaves the stored "collapse_toolbar" as it is.
    if (m_state.show.value() && m_cursorOverImage && !m_dragging)
        m_state.show = false;
}

void RemoteToolbar::setFullscreen(bool on)
{
    if (m_ffi)
        m_ffi->context().stateGlobal().setFullscreen(on);
}

// Gives the buttons in the order they were added, from left to right. The row is rebuilt often, so
// the pointers should not be kept beyond the current call.
QList<QWidget *> RemoteToolbar::rowButtons() const
{
    QList<QWidget *> list;
    for (int i = 0; i < m_rowLayout->count(); ++i)
        if (QWidget *w = m_rowLayout->itemAt(i)->widget())
            list << w;
    return list;
}

// Watches two widgets. A resize of the page is passed on after place(), while the paint event of
// the bar's frame ends here, because its whole surface is drawn in this function.
bool RemoteToolbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    if (watched == m_barFrame && event->type() == QEvent::Paint) {
        QPainter p(m_barFrame);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemeData &theme = themeOf(this);
        QPainterPath path;
        // Half a pixel of inset puts the one-pixel border inside the frame instead of cutting it
        // off.
        path.addRoundedRect(QRectF(m_barFrame->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.fillPath(path, theme.menuBarBackground);
        p.setPen(QPen(theme.colors.toolbarBorder, 1));
        p.drawPath(path);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The one place where the parts get their geometry. It runs after a rebuild, a resize of the page,
// folding or unfolding, and a finished drag.
void RemoteToolbar::place()
{
    QWidget *page = parentWidget();
    if (!page)
        return;
    const int pageWidth = page->width();
    const bool shown = m_state.show.value();
    // The buttons may have just changed, so the layout has to be brought up to date before its
    // size is read.
    m_rowLayout->activate();
    m_row->adjustSize();
    // The extra 2 pixels are the bar layout's margins of 1 on each side. A row of 600 on a page of
    // 1000 gives a bar of 602 starting at 199; a longer row is cut to the page and scrolls.
    const int barWidth = std::min(m_row->sizeHint().width() + 2, std::max(0, pageWidth));
    // The scroll bar's height is added under the same condition that makes the row too wide for
    // the page, so it does not cover the buttons.
    const int barHeight = kIcon + 12 + 2 +
                          (m_row->sizeHint().width() + 2 > pageWidth
                               ? m_scroll->horizontalScrollBar()->sizeHint().height()
                               : 0);
    m_barFrame->setVisible(shown);
    m_barFrame->setGeometry((pageWidth - barWidth) / 2, 0, barWidth, barHeight);
    m_handle->adjustSize();
    // The handle hangs below the bar, or at the page's top edge when the bar is folded, where it
    // stays reachable to unfold it.
    const int handleY = shown ? barHeight : 0;
    if (!m_dragging) {
        // The position is a share of the free travel, so it survives resizes: with a handle of 80,
        // a share of 0.5 puts it at 460 on a page of 1000 and at 360 on one of 800.
        const double fraction = std::clamp(m_dragPosition, 0.0, 1.0);
        m_handle->move(int(std::round(fraction * std::max(0, pageWidth - m_handle->width()))),
                       handleY);
    }
    // The shadows lie beside and below what casts them.
    const QMargins shade(kShadowBlur / 2, 0, kShadowBlur / 2, kShadowBlur / 2 + 2);
    // The widget covers the page's full width, down to the end of the handle and its shadow.
    setGeometry(0, 0, pageWidth, handleY + m_handle->height() + shade.bottom());
    // A blur of 8 gives 4 pixels of shade at the sides and 6 below, and none at the top.
    QRegion region(m_handle->geometry().marginsAdded(shade));
    if (shown)
        region += m_barFrame->geometry().marginsAdded(shade);
    // Outside the mask the widget neither paints nor gets mouse events. Without it the empty
    // strips beside the bar and the handle would keep clicks from the image.
    setMask(region);
}

// Throws away the row and makes it again from the current state. The buttons therefore capture
// plain values such as pinned or visible; a change of the state brings a new button, not an update
// of the old one.
void RemoteToolbar::rebuild()
{
    if (!m_ffi)
        return;
    FFI &ffi = *m_ffi;
    // takeAt() hands over the item, which is deleted at once. The button goes by deleteLater(), so
    // that one whose handler is still running can finish.
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Shown at once, so that the bar is measured with them.
    auto add = [this](QWidget *w) {
        m_rowLayout->addWidget(w);
        w->show();
    };
    auto tr = [&ffi](const char *key) { return trOf(ffi, QString::fromLatin1(key)); };
    QPointer<RemoteToolbar> self(this);

    // 1. Pin.
    {
        // A press starts the switch only. The new icon and colour come with the rebuild that the
        // pin notifier asks for.
        const bool pinned = m_state.pin();
        auto *pin = new ToolbarIconButton(
            pinned ? QStringLiteral(":/assets/toolbar/pinned.svg")
                   : QStringLiteral(":/assets/toolbar/unpinned.svg"),
            pinned ? tr("Unpin Toolbar") : tr("Pin Toolbar"),
            pinned ? toolbartheme::accent : toolbartheme::inactive,
            pinned ? toolbartheme::accentHover : toolbartheme::inactiveHover,
            [this] { startTask(m_state.switchPin(), QStringLiteral("toolbar pin: ")); });
        pin->setObjectName(QStringLiteral("toolbarPin"));
        add(pin);
    }
    // 2. Phone keys, for Android peers.
    if (ffi.ffiModel().isPeerAndroid()) {
        OverlayDialogManager &dm = ffi.dialogManager();
        // The press asks for the opposite of what was visible when the button was made; the
        // notifier on the overlay replaces the button when that changes.
        const bool visible = dm.mobileActionsOverlayVisible.value();
        QPointer<OverlayDialogManager> manager(&dm);
        add(new ToolbarIconButton(QStringLiteral(":/assets/toolbar/actions_mobile.svg"),
                                  tr("Mobile Actions"),
                                  visible ? toolbartheme::accent : toolbartheme::inactive,
                                  visible ? toolbartheme::accentHover : toolbartheme::inactiveHover,
                                  [manager, visible] {
                                      if (manager)
                                          manager->setMobileActionsOverlayVisible(!visible);
                                  }));
    }
    // 3. Monitors.
    if (monitorMenuShown(ffi, m_id)) {
        // Two forms of the same choice: with the option on, each monitor gets its own button in
        // the bar. Otherwise one button shows the layout in miniature and opens a menu with the
        // monitors.
        if (userDefaultOption(ffi.context(), QStringLiteral("show_monitors_toolbar")) == u"Y") {
            for (int display : monitorIndexes(ffi))
                add(monitorButton(display, false, m_row));
        } else {
            ToolbarIconButton *monitors =
                submenuButton(QString(), tr("Select Monitor"), [self]() -> QCoro::Task<PopupMenuEntries> {
                    co_return self ? self->monitorMenuEntries() : PopupMenuEntries();
                });
            QPointer<FFI> f(m_ffi);
            // The painter gets the index as a plain number. A change of the current display leads
            // to a rebuild where that state is registered, and so to a new painter.
            const int current = currentMonitor(ffi, m_id);
            monitors->setIconPainter(
                [f, current](QPainter &p, const QRect &box) {
                    if (f)
                        paintMiniature(p, box, *f, QColor(0, 0, 0, 97), current);
                },
                std::max(1, int(std::ceil(miniatureWidth(ffi)))));
            add(monitors);
        }
    }
    // 4. Control actions.
    add(submenuButton(QStringLiteral(":/assets/toolbar/actions.svg"), tr("Control Actions"),
                      [self]() -> QCoro::Task<PopupMenuEntries> {
                          co_return self ? self->controlMenuEntries() : PopupMenuEntries();
                      }));
    // 5. Display settings.
    startTask(m_adjustor->updateScreen(), QStringLiteral("window info: "));
    // The entries are gathered when the button is pressed and not here, so the menu shows the
    // settings of that moment.
    add(submenuButton(QStringLiteral(":/assets/toolbar/display.svg"), tr("Display Settings"),
                      [self]() -> QCoro::Task<PopupMenuEntries> {
                          if (!self)
                              co_return PopupMenuEntries();
                          co_return co_await self->displayMenuEntries();
                      }));
    // 6. Keyboard, remote control with the keyboard permission only.
    if (keyboardMenuShown(ffi))
        add(submenuButton(QStringLiteral(":/assets/toolbar/keyboard.svg"), tr("Keyboard Settings"),
                          [self]() -> QCoro::Task<PopupMenuEntries> {
                              if (!self)
                                  co_return PopupMenuEntries();
                              co_return co_await self->keyboardMenuEntries();
                          }));
    // 7. Chat.
    m_chatButton = submenuButton(QStringLiteral(":/assets/chat.svg"), tr("Chat"),
                                 [self]() -> QCoro::Task<PopupMenuEntries> {
                                     co_return self ? self->chatMenuEntries() : PopupMenuEntries();
                                 });
    add(m_chatButton);
    // 8. Voice call, while one is waiting or connected.
    QPointer<FFI> session(m_ffi);
    // While the call is waiting, the button simply gives it up; once connected, it opens a menu
    // with the devices and the end of the call. In other states there is no button.
    switch (ffi.chatModel().voiceCallStatus) {
    case VoiceCallStatus::waitingForResponse:
        add(new ToolbarIconButton(QStringLiteral(":/assets/toolbar/call_wait.svg"), tr("Waiting"),
                                  toolbartheme::red, toolbartheme::redHover, [session] {
                                      if (session)
                                          startTask(session->context().bind().sessionCloseVoiceCall(
                                                        session->sessionId()),
                                                    QStringLiteral("voice call: "));
                                  }));
        break;
    case VoiceCallStatus::connected:
        add(submenuButton(QStringLiteral(":/assets/toolbar/voice_call.svg"), tr("Voice call"),
                          [self, session]() -> QCoro::Task<PopupMenuEntries> {
                              if (!self || !session)
                                  co_return PopupMenuEntries();
                              // The devices are asked for at each opening, so one plugged in
                              // meanwhile shows up. The toolbar may be gone by the time the answer
                              // comes, hence the second check.
                              const AudioInput::DevicesInfo info =
                                  co_await AudioInput::getDevicesInfo(session->context(), false,
                                                                      true);
                              if (!self)
                                  co_return PopupMenuEntries();
                              co_return self->voiceCallMenuEntries(info.devices, info.current);
                          }));
        break;
    default:
        break;
    }
    // 9. Recording: hidden only when the peer refused it and nothing is being recorded.
    {
        const bool recording = ffi.recordingModel().start();
        // A peer that has sent nothing about recording has no entry here and counts as allowing
        // it. A running recording keeps the button even after a refusal, so that it can still be
        // stopped.
        const bool refused = ffi.ffiModel().permissions().contains(QStringLiteral("recording")) &&
                             !ffi.ffiModel().permissions().value(QStringLiteral("recording"));
        if (recording || !refused) {
            auto *rec = new ToolbarIconButton(
                QStringLiteral(":/assets/toolbar/rec.svg"),
                recording ? tr("Stop session recording") : tr("Start session recording"),
                recording ? toolbartheme::red : toolbartheme::accent,
                recording ? toolbartheme::redHover : toolbartheme::accentHover, [session] {
                    if (session)
                        startTask(session->recordingModel().toggle(), QStringLiteral("record: "));
                });
            rec->setObjectName(QStringLiteral("toolbarRecord"));
            add(rec);
        }
    }
    // 10. Close.
    {
        // Copied for the closure, so that closing the connection does not depend on the toolbar
        // still being there.
        const QString id = m_id;
        auto *close = new ToolbarIconButton(QStringLiteral(":/assets/close.svg"), tr("Close"),
                                            toolbartheme::red, toolbartheme::redHover,
                                            [session, id] {
                                                if (session)
                                                    closeConnection(session->context(), id);
                                            });
        close->setObjectName(QStringLiteral("toolbarClose"));
        add(close);
    }
    // The handle is refreshed before place() measures it.
    m_handle->refresh();
    place();
}

// The function is set after the button is made because it needs a pointer to the button, under
// which the menu opens.
ToolbarIconButton *
RemoteToolbar::submenuButton(const QString &asset, const QString &tooltip,
                             std::function<QCoro::Task<PopupMenuEntries>()> entries)
{
    auto *button = new ToolbarIconButton(asset, tooltip, toolbartheme::accent,
                                         toolbartheme::accentHover, {});
    QPointer<ToolbarIconButton> guard(button);
    QPointer<RemoteToolbar> self(this);
    button->setOnPressed([self, guard, entries] {
        if (self && guard)
            startTask(self->openSubmenu(guard, entries), QStringLiteral("toolbar menu: "));
    });
    return button;
}

// Collects the entries and then opens the menu. The button and the entries are passed by value,
// since a rebuild may delete the button during the wait.
QCoro::Task<> RemoteToolbar::openSubmenu(QPointer<ToolbarIconButton> button,
                                         std::function<QCoro::Task<PopupMenuEntries>()> entries)
{
    // Gathering the entries may take several answers from the core. A second press in that time is
    // dropped, or two menus would open on top of each other.
    if (m_menuOpening)
        co_return;
    m_menuOpening = true;
    QPointer<RemoteToolbar> self(this);
    PopupMenuEntries items;
    // An exception leaves the entries empty and lets the function go on to clear the flag; if it
    // escaped, m_menuOpening would stay set and no menu would open any more.
    try {
        items = co_await entries();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("toolbar menu: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    m_menuOpening = false;
    // A rebuild during the wait takes away the button and with it the place for the menu. Empty
    // entries are how the collecting functions report that the toolbar or the session is gone.
    if (!button || items.isEmpty())
        co_return;
    // The menu starts 2 pixels in from the button's left edge and 4 pixels above its bottom edge,
    // so it slightly overlaps the button.
    const QPoint at = button->mapToGlobal(QPoint(2, button->height() - 4));
    auto *menu = new ToolbarPopup(window(), items, at);
    // Marks the menu with the button's translated tooltip, by which chooseCustomScale() finds the
    // open display menu.
    menu->setProperty("menuKey", button->toolTip());
    menu->show();
}

// Takes the untranslated key and compares translated tooltips, so a button can be found only if
// its tooltip is unique in the row. If the row has no such button at the moment, nothing happens.
void RemoteToolbar::openMenu(const QString &tooltipKey)
{
    if (!m_ffi)
        return;
    const QString tooltip = trOf(*m_ffi, tooltipKey);
    for (QWidget *w : rowButtons()) {
        auto *button = qobject_cast<ToolbarIconButton *>(w);
        if (button && button->toolTip() == tooltip) {
            button->press();
            return;
        }
    }
}

// Makes the button for a display counted from 0, or for all displays together when display is -1.
// It needs a live session, which callers check first. In the bar the button has no tooltip; in the
// menu display 0 reads "#1" and the word for monitor.
QWidget *RemoteToolbar::monitorButton(int display, bool inSubmenu, QWidget *parent)
{
    FFI &ffi = *m_ffi;
    const int current = currentMonitor(ffi, m_id);
    const bool isCurrent = display == current;
    QString tooltip;
    if (inSubmenu)
        tooltip = display == -1 ? trOf(ffi, QStringLiteral("all monitors"))
                                : QStringLiteral("#%1 ").arg(display + 1) +
                                      trOf(ffi, QStringLiteral("monitor"));
    QPointer<FFI> session(m_ffi);
    auto *button = new ToolbarIconButton(
        QString(), tooltip, isCurrent ? toolbartheme::accent : toolbartheme::inactive,
        isCurrent ? toolbartheme::accentHover : toolbartheme::inactiveHover, {}, parent);
    QPointer<ToolbarIconButton> self(button);
    const QString id = m_id;
    button->setOnPressed([session, id, display, inSubmenu, self] {
        if (!session)
            return;
        // The choice may lead to a rebuild that deletes a button of the bar, so the button is
        // looked at afterwards only through its weak pointer.
        chooseMonitor(*session, id, display, inSubmenu);
        if (inSubmenu && self)
            toolbarmenu::closeMenusOf(self);
    });
    button->setObjectName(QStringLiteral("monitorButton"));
    if (display == -1) {
        // The button for all displays shows the whole layout in miniature and is as wide as that,
        // with the current display highlighted.
        button->setIconPainter(
            [session, current](QPainter &p, const QRect &box) {
                if (session)
                    paintMiniature(p, box, *session, toolbartheme::accent, current);
            },
            std::max(1, int(std::ceil(miniatureWidth(ffi)))));
    } else {
        button->setIconPainter([display, isCurrent, self](QPainter &p, const QRect &box) {
            const int side = 26;
            // The painter holds the button weakly, and 1.0 stands in only if it is gone.
            const double dpr = self ? self->devicePixelRatioF() : 1.0;
            p.drawPixmap(box.x() + (box.width() - side) / 2, box.y() + (box.height() - side) / 2,
                         tintedIcon(QStringLiteral(":/assets/toolbar/screen.svg"),
                                    QSize(side, side), Qt::white, dpr));
            QFont font = roleFont(p.font(), TextRole::bodySmall);
            font.setWeight(QFont::Bold);
            p.setFont(font);
            // The number on the white screen: the accent deepened to read at 4.5:1 there.
            p.setPen(isCurrent ? ensureContrast(toolbartheme::accent, Qt::white, 4.5)
                               : toolbartheme::inactive);
            // The text box is moved up by 2 pixels against the icon, so that the number is centred
            // on the screen part of the drawing.
            p.drawText(QRect(box.x(), box.y() - 2, box.width(), box.height()), Qt::AlignCenter,
                       QString::number(display + 1));
        });
    }
    // Wider margins for the menu: the button grows to 56 pixels in height, and the margins count
    // as part of it for clicks.
    if (inSubmenu)
        button->setMargins(6, 12);
    return button;
}

// All monitor buttons sit side by side in one custom entry, not in rows of their own. They are
// made when the menu builds the entry.
PopupMenuEntries RemoteToolbar::monitorMenuEntries()
{
    if (!m_ffi)
        return {};
    FFI &ffi = *m_ffi;
    QPointer<RemoteToolbar> self(this);
    PopupMenuEntries entries;
    entries << toolbarmenu::custom(ffi, [self](std::function<void()>, QWidget *parent) {
        auto *row = new QWidget(parent);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 0, 6, 0);
        layout->setSpacing(0);
        if (self && self->m_ffi)
            for (int display : monitorIndexes(*self->m_ffi))
                layout->addWidget(self->monitorButton(display, true, row));
        layout->addStretch();
        return row;
    });
    // (A setting that cannot be read is left out of the menu.)
    std::optional<std::optional<QString>> individual;
    if (ffi.ffiModel().peerInfo().isSupportMultiUiSession)
        individual = readForUserAction(
            QStringLiteral("Failed to read whether displays show as windows: "), [&ffi] {
                return ffi.context().bind().sessionGetDisplaysAsIndividualWindows(ffi.sessionId());
            });
    if (individual) {
        entries << toolbarmenu::divider();
        QPointer<FFI> session(m_ffi);
        entries << toolbarmenu::check(
            ffi, TToggleMenu{trOf(ffi, QStringLiteral("Show displays as individual windows")),
                             *individual == QStringLiteral("Y"),
                             [session](std::optional<bool> value) {
                                 if (!value || !session)
                                     return;
                                 const QString text =
                                     *value ? QStringLiteral("Y") : QStringLiteral("N");
                                 startTask(session->context()
                                               .bind()
                                               .sessionSetDisplaysAsIndividualWindows(
                                                   session->sessionId(), text),
                                           QStringLiteral("individual windows: "));
                             }});
    }
    return entries;
}

PopupMenuEntries RemoteToolbar::controlMenuEntries()
{
    if (!m_ffi)
        return {};
    PopupMenuEntries entries;
    for (const TTextMenu &item : toolbarControls(this, m_id, *m_ffi))
        entries << textEntry(*m_ffi, item);
    return entries;
}

// Opens or closes the text chat, 12 pixels below the top of the chat button in the window's
// coordinates. Without the button no position is passed.
void RemoteToolbar::textChat()
{
    if (!m_ffi)
        return;
    std::optional<QPointF> position;
    if (m_chatButton)
        position = QPointF(m_chatButton->mapTo(m_chatButton->window(), QPoint(0, 0)) +
                           QPoint(0, 12));
    ChatModel &chat = m_ffi->chatModel();
    // The peer's conversation is selected before the overlay is toggled, so it appears with the
    // right one.
    chat.changeCurrentKey(m_id, ChatModel::clientModeID);
    chat.toggleChatOverlay(position);
}

PopupMenuEntries RemoteToolbar::chatMenuEntries()
{
    if (!m_ffi)
        return {};
    QPointer<RemoteToolbar> self(this);
    QPointer<FFI> session(m_ffi);
    return {toolbarmenu::button(*m_ffi, trOf(*m_ffi, QStringLiteral("Text chat")),
                                [self] {
                                    if (self)
                                        self->textChat();
                                }),
            toolbarmenu::button(*m_ffi, trOf(*m_ffi, QStringLiteral("Voice call")), [session] {
                if (session)
                    startTask(session->context().bind().sessionRequestVoiceCall(
                                  session->sessionId()),
                              QStringLiteral("voice call: "));
            })};
}

PopupMenuEntries RemoteToolbar::voiceCallMenuEntries(const QStringList &devices,
                                                     const QString &current)
{
    if (!m_ffi)
        return {};
    QPointer<FFI> session(m_ffi);
    PopupMenuEntries entries;
    for (const QString &device : devices) {
        // Names longer than 250 pixels end in an ellipsis.
        const QString shown = QFontMetrics(font()).elidedText(device, Qt::ElideRight, 250);
        // The label may be shortened, but the value stays the full device name; it is what is
        // compared with the current device and passed to setDevice().
        TRadioMenu radio{shown, device, current, [session](std::optional<QString> name) {
                             if (name && session)
                                 startTask(AudioInput::setDevice(session->context(), *name,
                                                                 false, true),
                                           QStringLiteral("voice call device: "));
                         }};
        entries << toolbarmenu::radio(*m_ffi, radio);
    }
    entries << toolbarmenu::divider();
    entries << toolbarmenu::button(*m_ffi, trOf(*m_ffi, QStringLiteral("End call")), [session] {
        if (session)
            startTask(session->context().bind().sessionCloseVoiceCall(session->sessionId()),
                      QStringLiteral("voice call: "));
    });
    return entries;
}

// The modes are the only part that has to be awaited. Everything after the check below runs in one
// go, so the session can be used there without further checks.
QCoro::Task<PopupMenuEntries> RemoteToolbar::keyboardMenuEntries()
{
    QPointer<RemoteToolbar> self(this);
    QPointer<FFI> session(m_ffi);
    if (!session)
        co_return PopupMenuEntries();
    const QList<TRadioMenu> modes = co_await keyboardModeRadios(*session);
    if (!self || !session)
        co_return PopupMenuEntries();
    FFI &ffi = *session;
    FfiModel &model = ffi.ffiModel();
    const QString id = m_id;
    PopupMenuEntries entries;
    for (const TRadioMenu &mode : modes)
        entries << toolbarmenu::radio(ffi, mode);
    const QList<TRadioMenu> sources = inputSourceRadios(ffi);
    // The divider belongs to the section: without input sources neither appears.
    if (!sources.isEmpty()) {
        entries << toolbarmenu::divider();
        for (const TRadioMenu &source : sources)
            entries << toolbarmenu::radio(ffi, source);
    }
    entries << toolbarmenu::divider();
    // View mode needs a peer of at least version 1.2.0 and the keyboard permission. Otherwise the
    // entry stays in the menu with an empty function, which shows it disabled.
    const bool viewModeEnabled =
        versionCmp(ffi.context(), model.peerInfo().version, QStringLiteral("1.2.0")) >= 0 &&
        model.keyboard();
    std::function<void(std::optional<bool>)> viewMode;
    if (viewModeEnabled)
        viewMode = [session, id](std::optional<bool> value) {
            if (value)
                startTask(toggleViewMode(session, id, *value), QStringLiteral("view mode: "));
        };
    entries << toolbarmenu::check(
        ffi, TToggleMenu{trOf(ffi, QStringLiteral("View Mode")), model.viewOnly, viewMode});
    if (showMyCursorOffered(ffi))
        entries << toolbarmenu::check(
            ffi, TToggleMenu{trOf(ffi, QStringLiteral("Show my cursor")), model.showMyCursor,
                             [session, id](std::optional<bool> value) {
                                 if (value)
                                     startTask(toggleShowMyCursor(session, id, *value),
                                               QStringLiteral("show my cursor: "));
                             }});
    // The condition is the same as above, so the last entry is the cursor toggle that was just
    // added. It is indented to stand under the view mode it belongs to.
    if (showMyCursorOffered(ffi))
        entries.last() = toolbarmenu::indented(entries.last());
    entries << toolbarmenu::divider();
    for (const TToggleMenu &toggle : toolbarKeyboardToggles(ffi))
        entries << toolbarmenu::check(ffi, toggle);
    if (model.keyboard()) {
        // Without the keyboard permission the entry is missing; with it, but in view-only mode,
        // the function stays empty and the entry is shown disabled.
        std::function<void()> speed;
        if (!model.viewOnly)
            speed = [session] {
                if (session)
                    trackpadSpeedDialog(session->sessionId(), *session);
            };
        entries << toolbarmenu::indented(
            toolbarmenu::button(ffi, trOf(ffi, QStringLiteral("Trackpad speed")), speed));
    }
    for (const TTextMenu &key : mobileActionEntries(ffi))
        entries << textEntry(ffi, key);
    co_return entries;
}

QCoro::Task<PopupMenuEntries> RemoteToolbar::resolutionEntries()
{
    if (!m_ffi)
        co_return PopupMenuEntries();
    FFI &ffi = *m_ffi;
    // Shared by the closures below, so the state lives as long as the menu's entries and not just
    // as long as this function.
    auto state = std::make_shared<ResolutionsState>(m_id, ffi, m_adjustor);
    if (!state->shown())
        co_return PopupMenuEntries();
    // On Wayland the size comes from the screen this window is on; if that is not found, the local
    // resolution stays unset. Elsewhere the state reads it by itself.
    if (ffi.context().bind().mainCurrentIsWayland()) {
        if (const std::optional<ScreenInfo> screen = screenOf(window()))
            state->localResolution =
                Resolution{int(screen->frame.width()), int(screen->frame.height())};
    } else {
        state->readLocalResolution();
    }
    // Has to run before the entries are made, because the custom mark and the radios take
    // groupValue from it.
    state->setGroupValue();
    QPointer<FFI> session(m_ffi);
    auto choose = [state](std::optional<QString> value) {
        startTask(state->onChanged(value), QStringLiteral("change resolution: "));
    };
    PopupMenuEntries entries;
    const bool showOriginal = state->showOriginal();
    const bool showFitLocal = !state->isRemoteResolutionFitLocal();
    const bool isVirtual = state->isVirtual();
    if (showOriginal) {
        // Taken without a check because showOriginal is true here.
        const Resolution original = *state->originalEntry();
        entries << toolbarmenu::button(
            ffi,
            trOf(ffi, QStringLiteral("resolution_original_tip")) + u' ' + resolutionText(original),
            [state, original] {
                startTask(state->changeResolution(original.width, original.height),
                          QStringLiteral("change resolution: "));
            });
    }
    if (showFitLocal) {
        const Resolution local = state->localResolution.value_or(Resolution{});
        entries << toolbarmenu::button(
            ffi, trOf(ffi, QStringLiteral("resolution_fit_local_tip")) + u' ' + resolutionText(local),
            [state] {
                // The best match is worked out at the click; if there is none, nothing is sent.
                if (const std::optional<Resolution> best = state->bestFitResolution())
                    startTask(state->changeResolution(best->width, best->height),
                              QStringLiteral("change resolution: "));
            });
    }
    if (isVirtual) {
        const QString label = trOf(ffi, QStringLiteral("resolution_custom_tip"));
        entries << toolbarmenu::custom(ffi, [state, label, choose, session](
                                                std::function<void()> close, QWidget *parent) {
            auto *row = new MenuRow({}, parent);
            row->setObjectName(QStringLiteral("customResolution"));
            // Only the mark chooses this entry. A tappable row would act on clicks meant for the
            // two fields.
            row->setTappable(false);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(12, 2, 12, 2);
            layout->setSpacing(8);
            auto *pick = new QWidget(row);
            // The mark lets the mouse through, so the release arrives at the small holder around
            // it, which has the event filter.
            auto *mark = new MarkView(Mark::radio, state->groupValue == u"custom", true, pick);
            pick->setFixedSize(mark->size());
            pick->setCursor(Qt::PointingHandCursor);
            layout->addWidget(pick);
            layout->addWidget(new QLabel(label, row));
            auto field = [row](const QString &text) {
                auto *edit = new QLineEdit(text, row);
                edit->setFixedWidth(42);
                edit->setMaxLength(4);
                // Together with the length limit this keeps the fields to whole numbers of up to
                // four digits. An empty field is possible too.
                edit->setValidator(new QIntValidator(0, 9999, edit));
                edit->setTextMargins(3, 3, 3, 3);
                edit->setFrame(false);
                return edit;
            };
            QLineEdit *width = field(state->customWidth);
            width->setObjectName(QStringLiteral("customWidth"));
            QLineEdit *height = field(state->customHeight);
            height->setObjectName(QStringLiteral("customHeight"));
            layout->addWidget(width);
            layout->addWidget(new QLabel(QStringLiteral(" x "), row));
            layout->addWidget(height);
            // What is typed goes straight into the shared state, without sending anything.
            // Choosing the mark passes only the word "custom", and the numbers are in the state by
            // then.
            QObject::connect(width, &QLineEdit::textChanged, row,
                             [state](const QString &t) { state->customWidth = t; });
            QObject::connect(height, &QLineEdit::textChanged, row,
                             [state](const QString &t) { state->customHeight = t; });
            struct Picker : QObject {
                std::function<void()> run;
                bool eventFilter(QObject *, QEvent *event) override
                {
                    if (event->type() == QEvent::MouseButtonRelease) {
                        run();
                        return true;
                    }
                    return false;
                }
            };
            auto *picker = new Picker;
            // The holder owns the filter object, so both go when the menu does.
            picker->setParent(pick);
            picker->run = [choose, close, session] {
                if (session)
                    session->inputModel().refreshMousePos();
                // The choice comes before closing, since closing may destroy the row this function
                // belongs to.
                choose(QStringLiteral("custom"));
                close();
            };
            pick->installEventFilter(picker);
            return row;
        });
    }
    // A divider is drawn only when there is something above it to separate from the peer's list.
    if (showOriginal || showFitLocal || isVirtual)
        entries << toolbarmenu::divider();
    for (const Resolution &r : ffi.ffiModel().peerInfo().resolutions)
        entries << toolbarmenu::radio(ffi, TRadioMenu{resolutionText(r), resolutionText(r),
                                                      state->groupValue, choose});
    co_return entries;
}

// Builds the sections one after another in the order they are shown, waiting for the core in
// between. After each wait both the toolbar and the session are checked, and an empty list is
// returned if one is gone; openSubmenu() then opens nothing.
QCoro::Task<PopupMenuEntries> RemoteToolbar::displayMenuEntries()
{
    QPointer<RemoteToolbar> self(this);
    QPointer<FFI> session(m_ffi);
    if (!session)
        co_return PopupMenuEntries();
    PopupMenuEntries entries;
    KalvenorImpl &bind = session->context().bind();
    const QUuid sessionId = session->sessionId();
    const QString id = m_id;
    const bool remote = isRemoteControl(*session);

    // 1. Fitting the window to the remote display.
    const bool canAdjust = co_await m_adjustor->isWindowCanBeAdjusted();
    if (!self || !session)
        co_return PopupMenuEntries();
    if (canAdjust) {
        entries << toolbarmenu::button(*session, trOf(*session, QStringLiteral("Adjust Window")),
                                       [self] {
                                           if (self)
                                               startTask(self->m_adjustor->doAdjustWindow(
                                                             self->window()->size()),
                                                         QStringLiteral("adjust window: "));
                                       });
        entries << toolbarmenu::divider();
    }
    // 2. View style and the custom scale.
    QList<TRadioMenu> styles = co_await toolbarViewStyle(*session);
    if (!self || !session)
        co_return PopupMenuEntries();
    // The radios share one group value, the style in use, so the first tells it for all of them.
    const QString current = styles.isEmpty() ? QString() : styles.first().groupValue;
    for (TRadioMenu &style : styles) {
        if (style.value == u"custom" && current != u"custom") {
            // Choosing the custom style keeps the menu open and shows the slider in it.
            style.onChanged = [self](std::optional<QString>) {
                if (self)
                    startTask(self->chooseCustomScale(), QStringLiteral("set view style: "));
            };
            // Here the menu must not close by itself: chooseCustomScale() looks for the open menu
            // and replaces it. When the style is already custom, the entry behaves like the
            // others.
            entries << toolbarmenu::radio(*session, style, false);
        } else {
            entries << toolbarmenu::radio(*session, style);
        }
    }
    // With the custom style the scale controls belong directly under the radios, and the divider
    // comes after them instead.
    if (current != u"custom")
        entries << toolbarmenu::divider();
    const std::optional<QString> styleNow = co_await bind.sessionGetViewStyle(sessionId);
    if (!self || !session)
        co_return PopupMenuEntries();
    if (styleNow == QStringLiteral("custom")) {
        // Just chosen: the controls fade in.
        const bool appearing = std::exchange(self->m_customScaleAppearing, false);
        entries << toolbarmenu::custom(
            *session, [session, appearing](std::function<void()>, QWidget *parent) {
                auto *controls = new CustomScaleControls(*session, {}, parent);
                if (appearing)
                    controls->fadeIn();
                return controls;
            });
        entries << toolbarmenu::divider();
    }
    // 3. Scroll style.
    const std::optional<QString> scroll = co_await bind.sessionGetScrollStyle(sessionId);
    if (!self || !session)
        co_return PopupMenuEntries();
    // Scrolling applies only to the styles that do not fit the image to the window. Both entries
    // are disabled while the image does not overflow, since there is nothing to scroll.
    if (styleNow == QStringLiteral("original") || styleNow == QStringLiteral("custom")) {
        const bool overflow = session->canvasModel().imageOverflow.value();
        auto set = [session](std::optional<QString> value) {
            if (value)
                startTask(setScrollStyle(session, *value), QStringLiteral("scroll style: "));
        };
        const QString group = scroll.value_or(QString());
        entries << toolbarmenu::radio(
            *session, TRadioMenu{trOf(*session, QStringLiteral("ScrollAuto")),
                                 QStringLiteral("scrollauto"), group,
                                 overflow ? set : std::function<void(std::optional<QString>)>()});
        entries << toolbarmenu::radio(
            *session, TRadioMenu{trOf(*session, QStringLiteral("Scrollbar")),
                                 QStringLiteral("scrollbar"), group,
                                 overflow ? set : std::function<void(std::optional<QString>)>()});
        entries << toolbarmenu::divider();
    }
    // 4. Image quality.
    const QList<TRadioMenu> qualities = co_await toolbarImageQuality(id, *session);
    if (!self || !session)
        co_return PopupMenuEntries();
    {
        // The qualities, and the codecs below, are fetched now and kept by the submenu entry, so
        // opening it needs no further wait.
        PopupMenuEntries children;
        for (const TRadioMenu &quality : qualities)
            children << toolbarmenu::radio(*session, quality);
        entries << toolbarmenu::submenu(*session, trOf(*session, QStringLiteral("Image Quality")),
                                        children);
    }
    // 5. Codec.
    const QList<TRadioMenu> codecs = co_await toolbarCodec(*session);
    if (!self || !session)
        co_return PopupMenuEntries();
    if (!codecs.isEmpty()) {
        PopupMenuEntries children;
        for (const TRadioMenu &codec : codecs)
            children << toolbarmenu::radio(*session, codec);
        entries << toolbarmenu::submenu(*session, trOf(*session, QStringLiteral("Codec")),
                                        children);
    }
    // 6. Resolution.
    if (remote) {
        const PopupMenuEntries resolutions = co_await resolutionEntries();
        if (!self || !session)
            co_return PopupMenuEntries();
        if (!resolutions.isEmpty())
            entries << toolbarmenu::submenu(*session, trOf(*session, QStringLiteral("Resolution")),
                                            resolutions);
    }
    // 7. Virtual displays.
    if (remote && showVirtualDisplayMenu(*session)) {
        const PopupMenuEntries children = virtualDisplayEntries();
        if (!children.isEmpty())
            entries << toolbarmenu::submenu(
                *session, trOf(*session, QStringLiteral("Virtual display")), children);
    }
    // 8. Cursor toggles.
    if (remote) {
        const QList<TToggleMenu> cursor = co_await toolbarCursor(id, *session);
        if (!self || !session)
            co_return PopupMenuEntries();
        if (!cursor.isEmpty()) {
            entries << toolbarmenu::divider();
            for (const TToggleMenu &toggle : cursor)
                entries << toolbarmenu::check(*session, toggle);
        }
    }
    // 9, 10. Display toggles.
    entries << toolbarmenu::divider();
    const QList<TToggleMenu> toggles = co_await toolbarDisplayToggle(id, *session);
    if (!self || !session)
        co_return PopupMenuEntries();
    for (const TToggleMenu &toggle : toggles)
        entries << toolbarmenu::check(*session, toggle);
    // 11. Privacy mode.
    if (remote && session->ffiModel().keyboard() &&
        session->ffiModel().peerInfo().features.privacyMode) {
        const QList<TToggleMenu> privacy = toolbarPrivacyMode(
            PrivacyModeState::find(session->context().registry(), id), *session);
        // A single way to turn on privacy gets a plain check row in this menu. Several go into a
        // submenu with its own divider, and none leaves no trace.
        if (privacy.size() == 1) {
            entries << toolbarmenu::check(*session, privacy.first());
        } else if (privacy.size() > 1) {
            PopupMenuEntries children;
            for (const TToggleMenu &item : privacy)
                children << toolbarmenu::check(*session, item);
            entries << toolbarmenu::divider();
            entries << toolbarmenu::submenu(
                *session, trOf(*session, QStringLiteral("Privacy mode")), children);
        }
    }
    // 12. The plugins' entries.
    if (remote) {
        for (const LocationItem::Entry &item : LocationItem::createLocationItem(id, *session)) {
            // A plugin's entry is either a toggle or a text entry, so the second branch may take
            // the other alternative without a check.
            if (const auto *check = std::get_if<TToggleMenu>(&item))
                entries << toolbarmenu::check(*session, *check);
            else
                entries << textEntry(*session, std::get<TTextMenu>(item));
        }
    }
    co_return entries;
}

// Stores the style, lets the canvas follow, and then swaps the open display menu for a new one,
// since entries are fixed once a menu is built.
QCoro::Task<> RemoteToolbar::chooseCustomScale()
{
    QPointer<RemoteToolbar> self(this);
    if (!m_ffi)
        co_return;
    QPointer<FFI> session(m_ffi);
    const QString custom = QStringLiteral("custom");
    co_await session->context().bind().sessionSetViewStyle(session->sessionId(), custom);
    if (!session)
        co_return;
    co_await session->canvasModel().updateViewStyle();
    if (!self)
        co_return;
    // The display menu again, now with the slider, in the place of the open one.
    QWidget *open = nullptr;
    // Nested menus have the same object name but no menu key, so only the display menu itself
    // matches. The user may have closed it meanwhile, and then there is nothing to close.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == u"toolbarMenu" && w->isVisible() &&
            w->property("menuKey").toString() ==
                trOf(*session, QStringLiteral("Display Settings")))
            open = w;
    if (open)
        open->close();
    // Set before the menu is opened, because collecting its entries reads and clears the flag. The
    // fade therefore runs once and not at later openings.
    m_customScaleAppearing = true;
    openMenu(QStringLiteral("Display Settings"));
}

// While privacy mode is on, the entries stay visible but cannot be used. An empty result leaves
// the submenu out of the display menu.
PopupMenuEntries RemoteToolbar::virtualDisplayEntries()
{
    if (!m_ffi || !showVirtualDisplayMenu(*m_ffi))
        return {};
    FFI &ffi = *m_ffi;
    PeerInfo &pi = ffi.ffiModel().peerInfo();
    const bool privacyOff =
        PrivacyModeState::find(ffi.context().registry(), m_id).value().isEmpty();
    QPointer<FFI> session(m_ffi);
    // An index of -1 with false is sent for plugging out all displays at once.
    auto toggle = [session](int index, bool on) {
        if (session)
            startTask(session->context().bind().sessionToggleVirtualDisplay(session->sessionId(),
                                                                            index, on),
                      QStringLiteral("virtual display: "));
    };
    PopupMenuEntries entries;
    // The two kinds differ in what they know. The first has displays numbered 1 to 4, which get a
    // check row each; the second knows only how many there are, so it gets a minus, the count and
    // a plus.
    if (pi.isKalvenorIdd()) {
        const QList<int> plugged = pi.kalvenorVirtualDisplays();
        for (int i = 1; i <= 4; ++i) {
            std::function<void(std::optional<bool>)> changed;
            if (privacyOff)
                changed = [toggle, i](std::optional<bool> value) {
                    if (value)
                        toggle(i, *value);
                };
            entries << toolbarmenu::check(
                ffi, TToggleMenu{trOf(ffi, QStringLiteral("Virtual display")) +
                                     QStringLiteral(" %1").arg(i),
                                 plugged.contains(i), changed});
        }
        entries << toolbarmenu::divider();
        entries << toolbarmenu::button(ffi, trOf(ffi, QStringLiteral("Plug out all")),
                                       privacyOff ? std::function<void()>([toggle] {
                                           toggle(-1, false);
                                       })
                                                  : std::function<void()>());
    } else if (pi.isAmyuniIdd()) {
        // Read once while the entries are made: the number shown and the limits of the two buttons
        // are those of that moment.
        const int n = pi.amyuniVirtualDisplayCount();
        entries << toolbarmenu::custom(ffi, [toggle, n, privacyOff](std::function<void()>,
                                                                    QWidget *parent) {
            auto *row = new QWidget(parent);
            row->setObjectName(QStringLiteral("amyuniRow"));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(12, 2, 12, 2);
            // Minus is disabled at 0 and plus at 4, which keeps the count within that range. The
            // buttons send index 0, as no single display is named.
            layout->addWidget(new SmallIconButton(QStringLiteral(":/assets/toolbar/minus.svg"),
                                                  QString(), privacyOff && n != 0,
                                                  [toggle] { toggle(0, false); }, row));
            auto *count = new QLabel(QString::number(n), row);
            count->setAlignment(Qt::AlignCenter);
            layout->addWidget(count, 1);
            layout->addWidget(new SmallIconButton(QStringLiteral(":/assets/toolbar/plus.svg"),
                                                  QString(), privacyOff && n != 4,
                                                  [toggle] { toggle(0, true); }, row));
            return row;
        });
        entries << toolbarmenu::divider();
        // With no virtual display plugged in there is nothing to remove, so the entry is disabled
        // then as well.
        entries << toolbarmenu::button(ffi, trOf(ffi, QStringLiteral("Plug out all")),
                                       privacyOff && n != 0 ? std::function<void()>([toggle] {
                                           toggle(-1, false);
                                       })
                                                            : std::function<void()>());
    }
    return entries;
}

// Registers how a page gets its toolbar. The pages know only the hook, so a page created before
// this call would find none.
void installRemoteToolbar(WindowContext &context)
{
    RemotePageHooks::install(context).toolbar = [](RemotePage &page) -> QWidget * {
        // A page without a toolbar state gets no toolbar, and the hook answers null for it.
        if (!page.hasToolbarState())
            return nullptr;
        // The toolbar may go while its page is being destroyed: the page is then no longer
        // a RemotePage, and its hover handlers go with it.
        QPointer<QWidget> owner(&page);
        auto pageOf = [owner] { return qobject_cast<RemotePage *>(owner.data()); };
        return new RemoteToolbar(
            page.peerId(), page.ffi(), page.toolbarState(),
            [pageOf](int key, RemoteToolbar::HoverHandler handler) {
                // The int key is widened the same way here and when the handler is removed, so
                // both calls name the same entry.
                if (RemotePage *p = pageOf())
                    p->setImageHoverCallback(quintptr(key), std::move(handler));
            },
            [pageOf](int key) {
                if (RemotePage *p = pageOf())
                    p->clearImageHoverCallback(quintptr(key));
            },
            &page);
    };
}

} // namespace kv
