/*
 * Draws a rounded dialog frame with a title, a scrolling body and a button row, and supplies the
 * buttons, text fields and busy ring that go into one. The frame filters the application's key
 * events, so Escape, Tab and Enter pressed inside it reach handleKey before the focused control. A
 * typed code travels from the line edit through DialogVerificationCodeField to the 2FA or email
 * wrapper, which writes an error through a reference and calls back to have it shown. Focus
 * settles in steps: a text field may take it as it is shown, the frame takes it on a later pass of
 * the event loop if nothing inside has it, and a delayed field takes it 50 ms after showing.
 * Button roles must be set before the frame is built, because its constructor reads them to order
 * the row.
 */
#include "views/dialogs/dialog.h"

#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "views/controls/drawn_icons.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

// Adding the child to the layout also makes the box its parent, so the child is deleted with the
// box.
QWidget *padded(QWidget *child, const QMargins &padding, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding);
    layout->addWidget(child);
    return box;
}

// The dialog's body: as high as its content at the width it gets (wrapped texts included),
// scrolling when the window is lower than that.
class DialogBody : public QScrollArea {
public:
    explicit DialogBody(QWidget *parent) : QScrollArea(parent) {}

    // False while no widget is set, which matters because heightForWidth uses widget() without a
    // check of its own.
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    // The height the content needs even when a scroll bar takes some of the width: were it
    // computed for the whole width, a content that wraps just there would need a scroll bar,
    // which narrows it, which wraps it, which keeps the scroll bar.
    int heightForWidth(int width) const override
    {
        // With a width of 400 and a scroll bar 15 wide, the content is measured at 385. The floor
        // of 1 keeps a width smaller than the scroll bar from turning zero or negative.
        return widget()->heightForWidth(
            std::max(1, width - verticalScrollBar()->sizeHint().width()));
    }
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        QSize hint = widget()->sizeHint();
        // The plain hint's height belongs to the content's own preferred width; wrapped text needs
        // the height worked out again through heightForWidth.
        if (widget()->hasHeightForWidth())
            hint.setHeight(heightForWidth(hint.width()));
        return hint;
    }
    QSize minimumSizeHint() const override
    {
        if (!widget())
            return QScrollArea::minimumSizeHint();
        // The width may not shrink below the content's, as there is no horizontal scrolling, but
        // the height may go down to 80 so that a low window makes the body scroll. Content only 50
        // high keeps 50 as its minimum.
        return {widget()->minimumSizeHint().width(), std::min(sizeHint().height(), 80)};
    }

protected:
    // The frame's layout keeps the body's height until told: a content that grew (a text set
    // after the frame was laid out) would otherwise scroll inside its own dialog.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // QScrollArea already filters the events of the widget it holds, so no filter has to be
        // installed for this. updateGeometry makes the frame's layout ask for the size hint again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// Shift+Tab usually arrives as Key_Backtab rather than as Key_Tab with a modifier, so both keys
// count.
bool isTab(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
}

// Key_Return is the main keyboard's key and Key_Enter the keypad's.
bool isEnter(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

// One title style for every dialog: a text of the title that was not given a title role of
// its own (a message box keeps its larger one) takes the dialog title's role.
void styleTitleTexts(QWidget *title)
{
    QList<QLabel *> labels = title->findChildren<QLabel *>();
    // findChildren does not return the widget it is called on, so a title that is itself a label
    // is added by hand.
    if (auto *label = qobject_cast<QLabel *>(title))
        labels.prepend(label);
    for (QLabel *label : std::as_const(labels)) {
        const QString role = label->property("kvText").toString();
        // The test is made once, while the frame is built: a label that is still empty then keeps
        // the style it has, even if it gets a text later.
        if (label->text().isEmpty() || role == u"titleLarge" || role == u"messageTitle")
            continue;
        setTextRole(label, TextRole::titleLarge);
    }
}

// The role is a dynamic property, set by styleDialogButton, so any widget can be marked as
// outlined without being of a certain class.
bool isOutlined(const QWidget *action)
{
    return action->property("kvRole").toString() == u"outlined";
}

// Every dialog's button row, built one way so that the rows of different dialogs match:
// right-aligned, the theme's spacing between buttons, the cancel-like (outlined) buttons
// before the confirming (filled) ones so that the main action always ends the row (each
// group keeps its maker's order), and labels without icons.
QWidget *actionRow(QList<QWidget *> &actions, QWidget *parent)
{
    // The list is the caller's own and is reordered in place, so the frame's m_actions afterwards
    // matches what is on screen. Filled OK, outlined Cancel, outlined Skip becomes Cancel, Skip,
    // OK.
    std::stable_partition(actions.begin(), actions.end(), isOutlined);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("dialogActions"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(MyTheme::dialogActionsPadding());
    rowLayout->setSpacing(MyTheme::dialogButtonPadding().left());
    // The stretch comes first and takes all spare width, which pushes the buttons to the right
    // edge.
    rowLayout->addStretch(1);
    for (QWidget *action : std::as_const(actions)) {
        // This also drops an icon given through DialogButtonOptions; only a button used outside
        // such a row keeps it.
        if (auto *button = qobject_cast<QPushButton *>(action))
            button->setIcon(QIcon());
        rowLayout->addWidget(action);
    }
    return row;
}

} // namespace

CustomAlertDialog::CustomAlertDialog(Fields fields, QWidget *parent)
    : QFrame(parent), m_content(fields.content), m_actions(fields.actions),
      m_onSubmit(std::move(fields.onSubmit)), m_onCancel(std::move(fields.onCancel))
{
    setObjectName(QStringLiteral("CustomAlertDialog"));
    // A click on an empty part of the frame focuses it, and requestFocus can too, but Tab does not
    // stop at it.
    setFocusPolicy(Qt::ClickFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (fields.title) {
        styleTitleTexts(fields.title);
        layout->addWidget(padded(
            fields.title, fields.titlePadding.value_or(MyTheme::dialogTitlePadding()), this));
    }

    // Made without a parent: setWidget below hands it to the scroll area, which then owns it.
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(MyTheme::dialogContentPadding(!fields.actions.isEmpty()));
    if (m_content) {
        const BoxConstraints &limits = fields.contentBoxConstraints;
        // The common minimum width gives way to a smaller maximum: with a maxWidth below
        // kMinDialogContentWidth and a minWidth of 0, the result is maxWidth. A larger minWidth
        // asked for by the caller wins over both.
        const int minWidth =
            std::max(limits.minWidth, std::min(kMinDialogContentWidth, limits.maxWidth));
        m_content->setMinimumSize(minWidth, limits.minHeight);
        m_content->setMaximumSize(limits.maxWidth, limits.maxHeight);
        bodyLayout->addWidget(m_content);
    }
    // The body scrolls when it is too high for the window.
    auto *scroll = new DialogBody(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame paints the dialog's background, rounded; the body lets it show through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    body->setObjectName(QStringLiteral("dialogBody"));
    body->setStyleSheet(QStringLiteral("#dialogBody { background: transparent; }"));
    scroll->setWidget(body);
    // The body alone has a stretch factor, so extra height goes to it and not to the title or the
    // button row.
    layout->addWidget(scroll, 1);

    if (!m_actions.isEmpty())
        layout->addWidget(actionRow(m_actions, this));
    // On the application rather than on each child, so that controls added to the frame later are
    // covered too. The filter therefore sees the events of the whole process and has to pass on
    // what does not concern the frame.
    qApp->installEventFilter(this);
}

CustomAlertDialog::~CustomAlertDialog()
{
    // Done before the members and child widgets are destroyed, so events sent during the teardown
    // no longer come to this filter.
    qApp->removeEventFilter(this);
}

void CustomAlertDialog::rebuild()
{
    // With the flag cleared, Enter submits again, as in a dialog that has just opened.
    m_tabPressed = false;
    emit rebuilt();
    requestFocus();
}

void CustomAlertDialog::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    m_tabPressed = false;
    requestFocus();
}

// Right after the build, the frame takes the focus unless something in it has it.
void CustomAlertDialog::requestFocus()
{
    QPointer<CustomAlertDialog> self(this);
    // The zero timer lets the current show or rebuild finish first, so a field that takes the
    // focus while it is being shown is respected. A field with a delayed focus comes later still
    // and takes it over from the frame.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible())
            return;
        QWidget *focus = QApplication::focusWidget();
        if (focus != self && !self->isAncestorOf(focus))
            self->setFocus(Qt::OtherFocusReason);
    });
}

// Once set, these colours replace the theme's for good; until then paintEvent reads the theme at
// each paint and so follows a change of it.
void CustomAlertDialog::setColors(const QColor &background, const QColor &border)
{
    m_background = background;
    m_border = border;
    update();
}

void CustomAlertDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half pixel inset puts the one pixel border on pixel centres: a frame 100 wide is
    // outlined from 0.5 to 99.5, so the line is neither blurred nor cut off at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const ThemeData &theme = themeOf(this);
    painter.fillPath(path, m_background.value_or(theme.dialogBackground));
    painter.setPen(m_border.value_or(theme.dialogBorder));
    painter.drawPath(path);
}

// Key events of any control inside the frame reach the frame first.
bool CustomAlertDialog::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return QFrame::eventFilter(watched, event);
    // Key events also pass here on their way to the native window object, which is no widget and
    // is let through. isAncestorOf stops at window borders, so a popup or a second dialog opened
    // from a control in the frame keeps its own keys.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget)) || !isVisible())
        return QFrame::eventFilter(watched, event);
    return handleKey(static_cast<QKeyEvent *>(event));
}

bool CustomAlertDialog::handleKey(QKeyEvent *event)
{
    const bool down = event->type() == QEvent::KeyPress;
    // Enter submits only until Tab has been used: after that the user is moving between controls,
    // and Enter must reach the focused button. Without m_onSubmit it also goes to the control.
    // Escape is taken even when there is no cancel handler.
    const bool consumed = event->key() == Qt::Key_Escape || isTab(event) ||
                          (isEnter(event) && !m_tabPressed && m_onSubmit);
    if (!consumed)
        return false;
    // Accepting the override makes the toolkit deliver the key as an ordinary KeyPress next, which
    // comes back through this filter and does the work below.
    if (event->type() == QEvent::ShortcutOverride) {
        // Keep window shortcuts from taking a key the frame handles.
        event->accept();
        return true;
    }
    // Releases and auto-repeats of these keys are swallowed without an effect, so holding Enter
    // submits once and no control sees half of a key stroke.
    if (down && !event->isAutoRepeat()) {
        if (event->key() == Qt::Key_Escape) {
            if (m_onCancel) {
                auto onCancel = m_onCancel; // the call may delete the frame
                onCancel();
            }
        } else if (isTab(event)) {
            m_tabPressed = true;
            moveFocus(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        } else {
            // Only Enter gets here, and the test above has made sure that m_onSubmit is set. It is
            // copied for the same reason as onCancel, and nothing of the frame is touched after
            // the call.
            auto onSubmit = m_onSubmit;
            onSubmit();
        }
    }
    return true;
}

void CustomAlertDialog::moveFocus(bool forward)
{
    QList<QWidget *> chain;
    // The focus chain is a ring through the whole window, so the walk ends when it is back at the
    // frame. Widgets outside the frame are left out, which keeps Tab inside the dialog.
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) &&
            w->isEnabled())
            chain.append(w);
    }
    if (chain.isEmpty())
        return;
    QWidget *focus = QApplication::focusWidget();
    // A control's inner widget (a spin box's line edit) counts as the control.
    qsizetype at = -1;
    for (qsizetype i = 0; i < chain.size(); ++i) {
        if (chain[i] == focus || (focus && chain[i]->isAncestorOf(focus)))
            at = i;
    }
    qsizetype next;
    // With no control focused, Tab starts at the first and Shift+Tab at the last. Otherwise the
    // step wraps around: of three controls, going back from index 0 gives (0 + 2) % 3 = 2, and
    // going forward from 2 gives (2 + 1) % 3 = 0. Adding size - 1 instead of subtracting 1 keeps
    // the value from turning negative.
    if (at < 0)
        next = forward ? 0 : chain.size() - 1;
    else
        next = (at + (forward ? 1 : chain.size() - 1)) % chain.size();
    chain[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void styleDialogButton(QPushButton *button, const DialogButtonOptions &options)
{
    // The property has to be there before the button is handed to a CustomAlertDialog, which sorts
    // its row by it.
    if (options.isOutline)
        button->setProperty("kvRole", "outlined");
    if (!options.icon.isNull())
        button->setIcon(options.icon);
    if (options.style)
        button->setFont(*options.style);
    button->setCursor(Qt::PointingHandCursor);
    // An own style sheet is taken for filled buttons only; an outlined one ignores buttonStyle.
    if (!options.isOutline && !options.buttonStyle.isEmpty())
        button->setStyleSheet(options.buttonStyle);
}

// The button is returned without a parent; the layout it is put into gives it one. Without
// onPressed it is disabled, so a missing handler shows as a greyed button.
QPushButton *dialogButton(WindowContext &context, const QString &text,
                          std::function<void()> onPressed, DialogButtonOptions options)
{
    auto *button = new QPushButton(translate(context, text));
    styleDialogButton(button, options);
    // Enter on a focused button presses it (a dialog's buttons do so inside a real dialog).
    button->setAutoDefault(true);
    if (onPressed)
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    else
        button->setEnabled(false);
    return button;
}

CountDownButton::CountDownButton(WindowContext &context, QString label,
                                 std::function<void()> onPressed, int seconds, QWidget *parent)
    : QPushButton(parent), m_context(context), m_label(std::move(label)),
      m_countdownSeconds(seconds)
{
    DialogButtonOptions options;
    options.isOutline = true;
    styleDialogButton(this, options);
    // The timer is both a member and a child. Members are destroyed before the base class deletes
    // its children, and the timer then takes itself off that list, so it is not deleted twice.
    m_timer.setParent(this);
    m_timer.setInterval(std::chrono::seconds(1));
    connect(&m_timer, &QTimer::timeout, this, &CountDownButton::tick);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_onPressed) {
            // The handler is looked up at each click, so setOnPressed can replace it at any time.
            // The copy keeps it alive if it replaces itself or deletes the button while it runs.
            auto onPressed = m_onPressed;
            onPressed();
        }
    });
    setOnPressed(std::move(onPressed));
    updateLabel();
}

void CountDownButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    setEnabled(bool(m_onPressed));
}

void CountDownButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    // The count starts with the first showing, not with the construction. Hiding does not stop it,
    // and showing the button again neither restarts a running timer nor one that has reached 0.
    if (!m_timer.isActive() && m_countdownSeconds > 0)
        m_timer.start();
}

// From 3 the label goes to 2, 1 and 0 on the first three ticks, and the fourth stops the timer.
// Reaching 0 leaves the button's handler and its enabled state as they are.
void CountDownButton::tick()
{
    if (m_countdownSeconds > 0) {
        --m_countdownSeconds;
        updateLabel();
    } else {
        m_timer.stop();
    }
}

void CountDownButton::updateLabel()
{
    // The label is translated once; the count is not a text to translate.
    setText(translate(m_context, m_label) + QStringLiteral(" (") +
            QString::number(m_countdownSeconds) + QStringLiteral("s)"));
}

DelayedAutoFocus::DelayedAutoFocus(QLineEdit *field, bool enabled)
    : m_field(field), m_pending(enabled)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(std::chrono::milliseconds(50));
    // No context object is needed: the timer is a member, so the lambda cannot run after this
    // object is gone.
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_field)
            m_field->setFocus(Qt::OtherFocusReason);
    });
}

// The owning controls hold this object as a member, so it goes before their child widgets do and
// the line edit can still give up its focus here.
DelayedAutoFocus::~DelayedAutoFocus()
{
    m_timer.stop();
    if (m_field)
        m_field->clearFocus();
}

void DelayedAutoFocus::shown()
{
    // Works once: the second and later showings leave the focus where it is, and with enabled
    // false the timer is not started at all.
    if (m_pending) {
        m_pending = false;
        m_timer.start();
    }
}

QLabel *fieldErrorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("error"));
    // Set here rather than left to a default, so an error text with tags in it is shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, TextRole::bodySmall);
    setTextTone(label, TextTone::error);
    return label;
}

DialogTextField::DialogTextField(Fields fields, QWidget *parent)
    : QWidget(parent), m_autofocus(fields.autofocus)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!fields.title.isEmpty()) {
        auto *title = new QLabel(fields.title, this);
        title->setObjectName(QStringLiteral("title"));
        layout->addWidget(title);
    }
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(fields.hintText);
    m_edit->setInputMethodHints(fields.keyboardType);
    if (!fields.prefixIcon.isNull())
        m_edit->addAction(fields.prefixIcon, QLineEdit::LeadingPosition);
    if (fields.suffixIcon)
        m_edit->addAction(fields.suffixIcon, QLineEdit::TrailingPosition);
    if (fields.maxLength)
        m_edit->setMaxLength(*fields.maxLength);
    // Focus given to this widget goes on to the line edit, so callers need not know about the
    // inner control.
    setFocusProxy(m_edit);
    applyInputFormatters(m_edit, std::move(fields.inputFormatters));
    layout->addWidget(m_edit);
    setObscureText(fields.obscureText);
    if (fields.helperText) {
        auto *helper = new QLabel(*fields.helperText, this);
        helper->setObjectName(QStringLiteral("helper"));
        helper->setWordWrap(true);
        setTextRole(helper, TextRole::bodySmall);
        setTextTone(helper, TextTone::hint);
        // At most eight lines: with a line spacing of 16 the limit is 128 pixels, and a longer
        // text is cut off there.
        helper->setMaximumHeight(helper->fontMetrics().lineSpacing() * 8);
        layout->addWidget(helper);
    }
    m_error = fieldErrorLabel(this);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setAlignment(Qt::AlignLeft);
    layout->addWidget(m_error);
    setErrorText(fields.errorText);
}

// Takes the focus when first shown, unless another control of its dialog has it already.
void DialogTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored, and must not count as the first showing.
    if (m_shown || event->spontaneous())
        return;
    m_shown = true;
    if (!m_autofocus)
        return;
    // Looks for the nearest dialog frame, or else the window, as the area within which another
    // control's focus is respected.
    QWidget *scope = parentWidget();
    while (scope && !qobject_cast<CustomAlertDialog *>(scope) && !scope->isWindow())
        scope = scope->parentWidget();
    QWidget *focus = QApplication::focusWidget();
    // The frame holding the focus itself does not count as taken. With two autofocus fields in one
    // dialog, the one shown first gets the focus and the second finds it taken.
    if (focus && focus != scope && scope && scope->isAncestorOf(focus))
        return;
    m_edit->setFocus(Qt::OtherFocusReason);
}

void DialogTextField::setErrorText(const std::optional<QString> &errorText)
{
    m_error->setText(errorText.value_or(QString()));
    // Visibility follows whether there is a value, not whether the text is empty. A hidden label
    // takes no room in the layout.
    m_error->setVisible(errorText.has_value());
}

std::optional<QString> DialogTextField::errorText() const
{
    // isHidden tells whether the label was hidden explicitly. isVisible would be false for a set
    // error as well, as long as the dialog is not on screen.
    if (m_error->isHidden())
        return std::nullopt;
    return m_error->text();
}

void DialogTextField::setObscureText(bool obscure)
{
    m_edit->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
}

PasswordWidget::PasswordWidget(WindowContext &context, Fields fields, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    // Created before the text field because it is passed to it as the trailing icon.
    m_eye = new QAction(this);
    DialogTextField::Fields textFields;
    textFields.title = translate(context, fields.title.value_or(QStringLiteral("Password")));
    textFields.hintText =
        translate(context, fields.hintText.value_or(QStringLiteral("Enter your password")));
    textFields.obscureText = true;
    textFields.errorText = fields.errorText;
    textFields.suffixIcon = m_eye;
    // The control gives the focus itself, when asked to.
    textFields.autofocus = false;
    m_field = new DialogTextField(std::move(textFields), this);
    m_lock = lineEdit()->addAction(QIcon(), QLineEdit::LeadingPosition);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    connect(m_eye, &QAction::triggered, this, &PasswordWidget::toggleVisible);
    m_autoFocus = std::make_unique<DelayedAutoFocus>(lineEdit(), fields.autoFocus);
    // Comes last because updateEye uses the field, the lock and the eye, and all three must exist.
    updateEye();
}

void PasswordWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The widget may have been put into its window since it was built, so the icon colour is read
    // again.
    updateEye();
    m_autoFocus->shown();
}

// The icons follow the theme of the window the control is in.
void PasswordWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange)
        updateEye();
}

void PasswordWidget::toggleVisible()
{
    m_visible = !m_visible;
    updateEye();
}

// Derives the echo mode, both icons and the action's text from m_visible and the theme. It is the
// one place that does so, which keeps the icon and the text field from disagreeing.
void PasswordWidget::updateEye()
{
    m_field->setObscureText(!m_visible);
    const QColor color = themeOf(this).icon;
    m_lock->setIcon(lockIcon(color));
    // Open eye while the text is visible, struck-out eye while hidden.
    m_eye->setIcon(eyeIcon(color, m_visible));
    const QString action = translate(m_context, m_visible ? QStringLiteral("Hide password")
                                                          : QStringLiteral("Show password"));
    m_eye->setText(action);
    m_eye->setToolTip(action);
}

DialogVerificationCodeField::DialogVerificationCodeField(Fields fields, QWidget *parent)
    : QWidget(parent), m_onChanged(std::move(fields.onChanged)),
      m_callerError(std::move(fields.errorText))
{
    DialogTextField::Fields textFields;
    textFields.title = fields.label;
    textFields.helperText = fields.helperText;
    textFields.keyboardType = fields.keyboardType;
    textFields.inputFormatters = std::move(fields.inputFormatters);
    textFields.autofocus = false; // the delayed focus below gives it
    m_field = new DialogTextField(std::move(textFields), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
    m_autoFocus = std::make_unique<DelayedAutoFocus>(lineEdit(), true);
    connect(lineEdit(), &QLineEdit::textChanged, this, &DialogVerificationCodeField::onTextChanged);
    refresh();
}

void DialogVerificationCodeField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_autoFocus->shown();
}

void DialogVerificationCodeField::onTextChanged()
{
    const QString trimmed = text().trimmed();
    // Spaces at the ends do not count as a change: going from "123" to "123 " does not call the
    // handler again.
    if (trimmed == m_lastTrimmed)
        return;
    m_lastTrimmed = trimmed;
    if (m_onChanged) {
        QPointer<DialogVerificationCodeField> self(this);
        // The handler gets a function to refresh the view and a reference to m_error; what it
        // writes there appears only once it calls the function. The guarded pointer makes that
        // call harmless if the field has been deleted.
        m_onChanged(
            [self] {
                if (self)
                    self->refresh();
            },
            m_error);
    }
}

void DialogVerificationCodeField::setCallerErrorText(const std::optional<QString> &errorText)
{
    m_callerError = errorText;
    refresh();
}

void DialogVerificationCodeField::refresh()
{
    // The caller's error hides the field's own for as long as it is set. Resetting it through
    // setCallerErrorText brings the own error back, if there is one.
    m_field->setErrorText(m_callerError ? m_callerError : m_error);
}

namespace {

// The child is created without a parent and gets one from the layout here. The focus proxy passes
// focus on to it.
QWidget *wrap(QWidget *self, QWidget *child)
{
    auto *layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    self->setFocusProxy(child);
    return child;
}

} // namespace

Dialog2FaField::Dialog2FaField(WindowContext &context, std::function<void()> onChanged,
                               std::function<void()> readyCallback, std::optional<QString> title,
                               std::optional<QString> errorText, QWidget *parent)
    : QWidget(parent),
      m_errorMessage(translate(context, QStringLiteral("2FA code must be 6 digits.")))
{
    DialogVerificationCodeField::Fields fields;
    fields.label = title.value_or(translate(context, QStringLiteral("2FA code")));
    fields.errorText = std::move(errorText);
    fields.keyboardType = Qt::ImhDigitsOnly;
    fields.inputFormatters = {FilteringTextInputFormatter::digitsOnly()};
    // Runs on each change of the trimmed text, with the caller's onChanged first. "12345" clears
    // an earlier error, "123456" calls readyCallback and "1234567" sets the error message.
    fields.onChanged = [this, onChanged, readyCallback](const std::function<void()> &setState,
                                                        std::optional<QString> &error) {
        if (onChanged)
            onChanged();
        if (text().size() > 6) {
            error = m_errorMessage;
            setState();
            return;
        }
        if (isAllDigits()) {
            if (isReady()) {
                if (readyCallback)
                    readyCallback();
            } else if (error) {
                error.reset();
                setState();
            }
        } else {
            error = m_errorMessage;
            setState();
        }
    };
    m_field = new DialogVerificationCodeField(std::move(fields));
    wrap(this, m_field);
}

bool Dialog2FaField::isAllDigits() const
{
    const QString code = text();
    // Compares with 0 to 9 because QChar::isDigit would also accept the digits of other scripts.
    // An empty text passes, so clearing the field counts as an unfinished code and not as a wrong
    // one.
    return std::all_of(code.begin(), code.end(),
                       [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

bool Dialog2FaField::isReady() const
{
    // The length test also rules out the empty text, which isAllDigits alone accepts.
    return text().size() == 6 && isAllDigits();
}

DialogEmailCodeField::DialogEmailCodeField(WindowContext &context, std::function<void()> onChanged,
                                           std::function<void()> readyCallback,
                                           std::optional<QString> errorText, QWidget *parent)
    : QWidget(parent),
      m_errorMessage(
          translate(context, QStringLiteral("Email verification code must be 6 characters.")))
{
    DialogVerificationCodeField::Fields fields;
    fields.label = translate(context, QStringLiteral("Verification code"));
    fields.helperText = translate(context, QStringLiteral("verification_tip"));
    fields.errorText = std::move(errorText);
    fields.keyboardType = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    // Only the length is checked, as letters are allowed here: five characters clear an earlier
    // error, six call readyCallback and seven set the message.
    fields.onChanged = [this, onChanged, readyCallback](const std::function<void()> &setState,
                                                        std::optional<QString> &error) {
        if (onChanged)
            onChanged();
        const qsizetype length = text().size();
        if (length > 6) {
            error = m_errorMessage;
            setState();
        } else if (length == 6) {
            if (readyCallback)
                readyCallback();
        } else if (error) {
            error.reset();
            setState();
        }
    };
    m_field = new DialogVerificationCodeField(std::move(fields));
    wrap(this, m_field);
}

CircularProgressIndicator::CircularProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    m_timer.setInterval(std::chrono::milliseconds(40));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 40 ms make a full turn in 30 steps, or 1.2 seconds. The remainder keeps
        // the angle between 0 and 348.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void CircularProgressIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer runs only between show and hide, so a hidden indicator costs no wake-ups.
    m_timer.start();
}

void CircularProgressIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void CircularProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(themeOf(this).link, 4);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The pen is 4 wide and reaches 2 beyond the arc's line, so an inset of 4 keeps the stroke and
    // its round ends inside the widget.
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The minus sign
    // therefore makes the ring turn clockwise: an angle of 12 starts at -192. The span of 270
    // degrees leaves a quarter open, which makes the turning visible.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace kv
