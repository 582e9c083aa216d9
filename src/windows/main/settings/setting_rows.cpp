/*
 * Provides the building blocks of the settings page: a scrolling section that can remake its
 * content, cards that stack rows, and the rows and controls placed in them. A section runs
 * buildNow() once and rebuild() on later changes; both lead to the derived class's build(), which
 * fills a fresh widget. A check box sends its change as a task and then shows what the store
 * holds, while a radio only reports the choice and relies on its owner to be made anew. Code that
 * continues after an await tests a guarded pointer first, since the row or window may be gone by
 * then.
 */
#include "windows/main/settings/setting_rows.h"

#include "views/controls/focus_ring.h"

#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_utils.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/drawn_icons.h"
#include "windows/main/settings/set_password_dialog.h"
#include "windows/main/settings/unlock_pin_dialogs.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>

namespace kv {

// --- SettingSection ---

SettingSection::SettingSection(WindowContext &context, QWidget *parent)
    : QScrollArea(parent), m_context(context)
{
    // Its rows are the stops of the Tab chain; the section itself, which only scrolls, is none.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, and with the horizontal bar switched off, rows
    // have to wrap or shrink to fit.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Builds the new content completely beside the old one and swaps them at the end, so an exception
// from build() leaves the shown rows in place.
void SettingSection::buildNow()
{
    // Owned here until shown: a core read that fails while the rows are made leaves nothing.
    auto content = std::make_unique<QWidget>();
    content->setObjectName(QStringLiteral("sectionContent"));
    auto *column = new QVBoxLayout(content.get());
    column->setContentsMargins(15, 0, 0, 15);
    column->setSpacing(0);
    // Cleared before build(), which may add notifiers for the new rows; clearing afterwards would
    // remove those too.
    m_notifiers.clear();
    build(column);
    column->addStretch(1);
    // setWidget() would delete the old content at once, so it is taken out first. The call can
    // come from a signal of one of the old rows, which must live until its handler has returned;
    // deleteLater() leaves the deletion to the event loop.
    QWidget *old = takeWidget();
    setWidget(content.release());
    if (old)
        old->deleteLater();
}

void SettingSection::rebuild()
{
    // New content starts at the top, so the position is remembered and put back after a successful
    // build. The bar limits the value to its own range.
    const int scrolled = verticalScrollBar()->value();
    // A row's change, a timer or a model asked for it: a core read that fails while the
    // rows are made again leaves the rows as they were.
    if (runUserAction(QStringLiteral("Failed to rebuild the settings section: "),
                      [this] { buildNow(); }))
        verticalScrollBar()->setValue(scrolled);
}

namespace {

// A row label: body text, shown in the hint tone when dimmed (a legible dimmed colour on
// both themes).
QLabel *rowLabel(const QString &text, bool dimmed)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    setTextRole(label, TextRole::body);
    if (dimmed)
        setTextTone(label, TextTone::hint);
    return label;
}

} // namespace

// --- Card ---

namespace {

// The column of a card. The room a section offers may be wider than a card may be: the
// height that wrapped rows need is taken at the width the card will have, else a text that
// wraps onto more lines at that width is cut at the card's bottom.
class CardColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    // Measures at the smaller of the offered width and what the card can use. For a card limited
    // to 500 pixels without frame margins, an offer of 800 is measured at 500, and an offer of 300
    // stays 300.
    int heightForWidth(int width) const override
    {
        if (const QWidget *card = parentWidget()) {
            const QMargins frame = card->contentsMargins();
            width = std::min(width, card->maximumWidth() - frame.left() - frame.right());
        }
        return QVBoxLayout::heightForWidth(width);
    }
};

} // namespace

Card::Card(WindowContext &context, const QString &title, const QList<QWidget *> &children,
           QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("settingCard"));
    setMaximumWidth(kSettingCardWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Keeps the title as it was passed in, before translation.
    setProperty("kvTitle", title);
    auto *column = new CardColumn(this);
    column->setContentsMargins(0, 0, 15, 10);
    column->setSpacing(0);
    // A card with an empty title, such as the one made by lock(), gets no heading and no room for
    // one.
    if (!title.isEmpty()) {
        auto *heading = new QLabel(translate(context, title));
        heading->setObjectName(QStringLiteral("cardTitle"));
        setTextRole(heading, TextRole::titleLarge);
        heading->setContentsMargins(15, 10, 0, 10);
        column->addWidget(heading);
    }
    // The rows have a layout of their own, so the 4 pixels between them do not also appear between
    // the heading and the first row.
    m_rows = new QVBoxLayout;
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    column->addLayout(m_rows);
    for (QWidget *child : children)
        addRow(child);
}

// The card's face: a rounded rectangle in the theme's card colour.
void Card::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(themeOf(this).cardBackground);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// The stretch after the child takes the spare width, so the child keeps its natural size at the
// left.
QWidget *insetRow(QWidget *child, int left)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, 0, 0, 0);
    layout->addWidget(child);
    layout->addStretch(1);
    return row;
}

// Null is skipped, so a caller can pass the result of a helper that made no row.
void Card::addRow(QWidget *child)
{
    if (child)
        m_rows->addWidget(child);
}

// --- OptionCheckBox ---

OptionCheckBox::OptionCheckBox(WindowContext &context, const QString &label, const QString &key,
                               Options options, QWidget *parent)
    : QWidget(parent), m_context(context), m_key(key), m_options(std::move(options)),
      m_box(new QCheckBox(this))
{
    setObjectName(QStringLiteral("option:") + key);
    // The shown value is worked out in steps: the stored value, flipped for a reverse option, then
    // replaced by a fake value if there is one. A stored true with reverse shows an empty box. A
    // fake value is shown exactly as given, without the flip, and disables the row.
    bool enabled = m_options.enabled;
    bool value = read();
    if (m_options.reverse)
        value = !value;
    if (m_options.fakeValue) {
        value = *m_options.fakeValue;
        enabled = false;
    }
    const bool fixed = isOptionFixed(context, key);
    // False both for a disabled row and for a fixed option. Clicks on the label do not pass
    // through the box, so the two click handlers rely on this flag and not on the box's own state.
    m_takesInput = enabled && !fixed;
    shown = value;

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(5);
    m_box->setChecked(value);
    m_label = rowLabel(translate(context, label), !enabled);
    row->addWidget(m_box, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    if (!enabled) {
        m_box->setEnabled(false);
    } else if (fixed) {
        // Shown as it is, undimmed, but deaf to the pointer and the keyboard.
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
    }
    // Later changes of the property reach the box here. setChecked() emits toggled(), and the
    // blocker keeps such an update from looking like input.
    m_notifier = shown.addNotifier([this] {
        const QSignalBlocker blocker(m_box);
        m_box->setChecked(shown.value());
    });
    connect(m_box, &QCheckBox::clicked, this, [this](bool checked) {
        // The box shows what the store holds, never the click itself.
        {
            // Qt has already flipped the box when clicked() arrives, so it is put back first. The
            // wanted state survives in the argument, and the box moves only after change() has
            // stored it.
            const QSignalBlocker blocker(m_box);
            m_box->setChecked(shown.value());
        }
        if (m_takesInput)
            startTask(change(checked),
                      QStringLiteral("Failed to change ") + m_key + QStringLiteral(": "));
    });
}

// Returns the stored value without the flip for reverse options; the constructor and change()
// apply that themselves.
bool OptionCheckBox::read() const
{
    if (m_options.optGetter)
        return m_options.optGetter();
    return m_options.isServer ? mainGetBoolOptionSync(m_context, m_key)
                              : mainGetLocalBoolOptionSync(m_context, m_key);
}

// Handles clicks on the label and the free space of the row, since a label passes mouse events on
// to its parent. The position test ignores a press that was dragged off the row before the
// release.
void OptionCheckBox::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_takesInput && rect().contains(event->pos()))
        startTask(change(!shown.value()),
                  QStringLiteral("Failed to change ") + m_key + QStringLiteral(": "));
}

// Takes the value as shown and converts it to the stored sense. With a reverse option showing
// false, a click calls change(true), which writes false; reading back false then sets the shown
// value to true.
QCoro::Task<> OptionCheckBox::change(bool value)
{
    // A rebuild or a closed window can delete this row during the write. The guard is tested
    // before members are used again, and the key is copied because the error path needs it without
    // that test.
    QPointer self(this);
    if (m_options.reverse)
        value = !value;
    const QString key = m_key;
    try {
        if (m_options.optSetter) {
            co_await m_options.optSetter(key, value);
        } else if (m_options.isServer) {
            co_await mainSetBoolOption(m_context, key, value);
        } else {
            co_await mainSetLocalBoolOption(m_context, key, value);
        }
    } catch (const std::exception &error) {
        // The write failed: the box keeps what it showed.
        debugPrint(QStringLiteral("Failed to store ") + key + QStringLiteral(": ") +
                   QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self)
        co_return;
    // The value is read back and not assumed, so the box is right even if the store kept something
    // other than what was sent.
    const bool stored = read();
    shown = m_options.reverse ? !stored : stored;
    // The callback gets the stored value, which for a reverse option is the opposite of what the
    // box shows.
    if (m_options.update)
        m_options.update(stored);
}

// --- Radio ---

Radio::Radio(WindowContext &context, const QString &value, const QString &groupValue,
             const QString &label, std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent), m_value(value), m_onChanged(std::move(onChanged)),
      m_button(new QRadioButton(this))
{
    setObjectName(QStringLiteral("radio:") + value);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(5);
    // Each button is the only one in its row widget, so Qt's grouping of sibling buttons could not
    // link the rows. Which one is marked follows from comparing its value with the group's value.
    m_button->setAutoExclusive(false);
    m_button->setChecked(value == groupValue);
    // Without a callback the button is disabled and its label dimmed; that is how a read-only
    // choice is shown.
    m_button->setEnabled(bool(m_onChanged));
    row->addWidget(m_button);
    row->addWidget(rowLabel(translate(context, label), !m_onChanged), 1);
    // Undoes the flip Qt has just made. The mark moves when the owner builds the rows again with
    // the new group value, so a choice that could not be stored does not look accepted.
    connect(m_button, &QRadioButton::clicked, this, [this] {
        const QSignalBlocker blocker(m_button);
        m_button->setChecked(!m_button->isChecked());
        choose();
    });
}

// Lets the label and the free space of the row act like the button itself.
void Radio::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        choose();
}

// The row widget stays enabled even without a callback, so clicks on the label still arrive and
// have to be stopped here. Choosing the marked row again calls the callback too.
void Radio::choose()
{
    if (m_onChanged)
        m_onChanged(m_value);
}

// --- Button, SubLabeledWidget, SubButton ---

Button::Button(WindowContext &context, const QString &label, std::function<void()> onPressed,
               bool enabled, const QString &tip, QWidget *parent)
    : QPushButton(translate(context, label), parent)
{
    setObjectName(QStringLiteral("button:") + label);
    // A button without a callback is disabled, whatever the caller asked for.
    setEnabled(enabled && onPressed);
    if (!tip.isEmpty())
        setToolTip(translate(context, tip));
    if (onPressed) {
        // Uses the label before translation, so the failure text names the button the same way in
        // each language.
        const QString leadIn = QStringLiteral("Failed to run \"%1\": ").arg(label);
        connect(this, &QPushButton::clicked, this,
                [onPressed, leadIn] { runUserAction(leadIn, onPressed); });
    }
}

SubLabeledWidget::SubLabeledWidget(WindowContext &context, const QString &label, QWidget *child,
                                   bool enabled, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(48, 0, 0, 0);
    row->setSpacing(10);
    QLabel *text =
        rowLabel(composeText(context, {translate(context, label), QStringLiteral(": ")}), !enabled);
    // rowLabel() turns wrapping on; here the label has to stay on one line beside its child.
    text->setWordWrap(false);
    row->addWidget(text);
    row->addWidget(child);
    row->addStretch(1);
}

SubButton::SubButton(WindowContext &context, bool enabled, QWidget *parent)
    : QWidget(parent),
      m_button(new Button(
          context, QStringLiteral("Set permanent password"),
          [ctx = QPointer<WindowContext>(&context)] {
              if (ctx)
                  startTask(setPasswordDialog(*ctx),
                            QStringLiteral("Failed to open the password dialog: "));
          },
          enabled))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(48, 0, 0, 0);
    row->addWidget(m_button);
    row->addStretch(1);
}

// --- lock ---

namespace {

// A PIN that has been set takes the place of the system's permission check: its dialog gets the
// callback and this coroutine ends. Without a PIN, the callback runs only if the permission was
// granted and the window still exists after the await.
QCoro::Task<> unlock(QPointer<WindowContext> context, std::function<void()> onUnlock)
{
    if (!context)
        co_return;
    const QString pin = context->bind().mainGetUnlockPin();
    if (!pin.isEmpty()) {
        checkUnlockPinDialog(*context, pin, std::move(onUnlock));
        co_return;
    }
    const bool granted = co_await callMainCheckSuperUserPermission(*context);
    if (granted && context && onUnlock)
        onUnlock();
}

} // namespace

// Returns the bar with the unlock button, or a hidden widget of zero size when nothing is locked,
// so the caller can add the result to its layout in both cases. The bar itself disables no rows;
// that is left to the caller, as is the change that follows onUnlock.
QWidget *lock(WindowContext &context, bool locked, const QString &label,
              std::function<void()> onUnlock, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("lockBar"));
    if (!locked) {
        holder->setFixedSize(0, 0);
        holder->hide();
        return holder;
    }
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 10, 0, 0);
    auto *card = new Card(context, QString(), {});
    auto *face = new QWidget;
    auto *inner = new QVBoxLayout(face);
    inner->setContentsMargins(15, 10, 0, 0);
    auto *button = new QPushButton(translate(context, label));
    button->setObjectName(QStringLiteral("unlockButton"));
    button->setMinimumHeight(25);
    button->setIcon(shieldIcon(themeOf(context.rootWidget()).onPrimary));
    button->setIconSize(QSize(20, 20));
    QPointer<WindowContext> ctx(&context);
    QObject::connect(button, &QPushButton::clicked, button, [ctx, onUnlock] {
        startTask(unlock(ctx, onUnlock), QStringLiteral("Failed to unlock: "));
    });
    inner->addWidget(button);
    card->addRow(face);
    column->addWidget(card);
    return holder;
}

// --- ComboBox ---

ComboBox::ComboBox(WindowContext &context, Fields fields, QWidget *parent)
    : QComboBox(parent), m_fields(std::move(fields))
{
    setObjectName(QStringLiteral("settingCombo"));
    setProperty("kvDark", context.theme().isDark());
    addItems(m_fields.values);
    // Keys and values run in parallel, so the key's index also selects the text. An unknown key
    // gives -1 and falls back to the first entry, and with no values at all nothing is selected.
    // The callback does not run for this.
    qsizetype i = m_fields.keys.indexOf(m_fields.initialKey);
    if (i < 0 || i >= m_fields.values.size())
        i = 0;
    if (i < m_fields.values.size()) {
        m_shown = m_fields.values.at(i);
        setCurrentIndex(int(i));
    }
    setEnabled(m_fields.enabled);
    setMinimumHeight(42);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    // activated() is sent only for a choice made by the user, so setting the index from code
    // stores nothing.
    connect(this, &QComboBox::activated, this, &ComboBox::choose);
}

// Works with texts and not with indexes: entries with the same text count as one, and the first of
// them supplies the key. With the values A, B, B, picking index 2 selects index 1 and reports the
// key at index 1.
void ComboBox::choose(int index)
{
    if (index < 0 || index >= m_fields.values.size())
        return;
    const QString text = m_fields.values.at(index);
    // Choosing the shown text again is no change, so the callback stays silent; only the index
    // goes back to the first entry with that text.
    if (text == m_shown) {
        const QSignalBlocker blocker(this);
        setCurrentIndex(int(m_fields.values.indexOf(m_shown)));
        return;
    }
    m_shown = text;
    const qsizetype first = m_fields.values.indexOf(text);
    {
        const QSignalBlocker blocker(this);
        setCurrentIndex(int(first));
    }
    // The callback comes last, when the box is already consistent, because it may rebuild the
    // section this box belongs to. The test covers a list with fewer keys than values.
    if (m_fields.onChanged && first < m_fields.keys.size())
        m_fields.onChanged(m_fields.keys.at(first));
}

// The text's margins in the box: 15 at the left, the arrow's 20 with 15 and 4 around it at
// the right.
constexpr int kComboTextLeft = 15;
// Adds up to 39 pixels. sizeHint() and paintEvent() both use it, so that the reserved and the
// painted width agree.
constexpr int kComboTextRight = 20 + 15 + 4;

// Makes room for the widest entry, not just the current one. A widest text of 100 pixels gives 15
// + 100 + 39 + 1 = 155, unless the base class asks for more.
QSize ComboBox::sizeHint() const
{
    const QSize base = QComboBox::sizeHint();
    int widest = 0;
    for (const QString &value : m_fields.values)
        widest = std::max(widest, fontMetrics().horizontalAdvance(value));
    return {std::max(base.width(), kComboTextLeft + widest + kComboTextRight + 1), base.height()};
}

// The box: a rounded 1-pixel border in the theme's field colour (a fainter one while
// disabled), the text and an expand arrow.
void ComboBox::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor border =
        isEnabled() ? QColor(theme.isDark ? 0xFFE5E5E5 : 0xFFBBBBBB) : QColor(0xFFCCCCCC);
    // Moving the edges in by half a pixel centres the 1-pixel pen on whole pixels; otherwise
    // antialiasing would blur the border and the widget's edge would cut off half of it.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 8, 8);
    const QColor text = isEnabled() ? theme.text : theme.hint;
    p.setPen(text);
    const QRect textRect = rect().adjusted(kComboTextLeft, 0, -kComboTextRight, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect.width()));
    // The expand-more chevron, 20 pixels, 15 from the right edge.
    const QRectF icon(width() - 15 - 20, (height() - 20) / 2.0, 20, 20);
    // In a box of 200 by 42, the icon's corner is at 165, 11, and the chevron runs from 170, 19
    // down to 175, 24 and up to 180, 19.
    QPainterPath chevron;
    chevron.moveTo(icon.left() + 5, icon.top() + 8);
    chevron.lineTo(icon.center().x(), icon.top() + 13);
    chevron.lineTo(icon.right() - 5, icon.top() + 8);
    p.setPen(
        QPen(isEnabled() ? theme.icon : theme.hint, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(chevron);
    paintFocusRingOf(this, p, 8);
}

// --- SettingCountDownButton ---

SettingCountDownButton::SettingCountDownButton(WindowContext &context, const QString &label,
                                               int seconds, std::function<void()> onPressed,
                                               Scheduler schedule, QWidget *parent)
    : QPushButton(parent), m_label(translate(context, label)), m_length(seconds),
      m_onPressed(std::move(onPressed)), m_schedule(std::move(schedule))
{
    setObjectName(QStringLiteral("countDown:") + label);
    refreshLabel();
    connect(this, &QPushButton::clicked, this, [this] {
        // The button is disabled while it counts; this test also stops a click that is sent from
        // code during that time.
        if (m_counting)
            return;
        if (m_onPressed)
            m_onPressed();
        // The action has already run when the count begins, so the countdown only holds back the
        // next press.
        m_counting = true;
        m_left = m_length;
        refreshLabel();
        m_timer = m_schedule(std::chrono::milliseconds(1000), [this] { tick(); });
    });
}

// Each call requests the next one, and the chain ends when zero has been shown for one interval.
// With a length of 3 the label reads 3 s, 2 s, 1 s and 0 s, and the fourth tick frees the button.
void SettingCountDownButton::tick()
{
    if (m_left > 0) {
        --m_left;
        m_timer = m_schedule(std::chrono::milliseconds(1000), [this] { tick(); });
    } else {
        m_counting = false;
        m_timer.reset();
    }
    refreshLabel();
}

// Derives both the enabled state and the text from m_counting, so it has to be called after each
// change of the counter or the flag.
void SettingCountDownButton::refreshLabel()
{
    setEnabled(!m_counting);
    setText(m_counting ? QString::number(m_left) + QStringLiteral(" s") : m_label);
}

} // namespace kv
