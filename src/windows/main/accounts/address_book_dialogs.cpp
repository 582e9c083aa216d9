/*
 * Draws the address book's tag chip with its tap, long press and menu, and opens the dialogs that
 * change the book: tag names, peers' tags, notes, shared passwords and new IDs. A dialog is built
 * inside an openDialog callback: dialogParts makes the state, content and column, the widgets go
 * into the column, and finishDialog adds the progress bar and the frame. Requests that keep a
 * dialog open run as coroutines through AsyncDialogState::run. A dialog or its window can go away
 * during a request, so widgets, state and context are held across the wait by QPointer.
 */
#include "windows/main/accounts/address_book_dialogs.h"

#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/peers/peer_tab_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/outside_text.h"
#include "utils/start_task.h"
#include "views/controls/drawn_icons.h"
#include "views/controls/small_views.h"
#include "views/controls/text_format.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/dialog_input_formatter.h"
#include "views/dialogs/toast.h"
#include "views/menus/menu_entries.h"
#include "views/session/session_dialog_parts.h"
#include "windows/main/accounts/book_dropdown.h"
#include "windows/main/accounts/color_picker.h"
#include "windows/main/peers/panel_icons.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

// Takes a plain literal so call sites stay short. The key is read as Latin-1, so it must not hold
// UTF-8 text beyond that range.
QString tr(WindowContext &context, const char *key)
{
    return translate(context, QLatin1String(key));
}

// The warning of a shared book's passwords: an amber information icon before the text.
QWidget *shareWarning(WindowContext &context)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("shareWarning"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Aligned to the top so that the icon stays beside the first line when the text wraps onto
    // several; the text's stretch of 1 then gives it the remaining width.
    layout->addWidget(new SvgIcon(QStringLiteral(":/assets/info.svg"), 16,
                                  QColor::fromRgba(0xFFFFC107), row),
                      0, Qt::AlignTop);
    layout->addWidget(wrappedText(tr(context, "share_warning_tip"), TextRole::bodySmall), 1);
    return row;
}

// A note field of at most 300 characters that refuses more as it is typed.
class NoteEdit : public QPlainTextEdit {
public:
    static constexpr int kMaxLength = 300;
    explicit NoteEdit(QWidget *parent = nullptr) : QPlainTextEdit(parent)
    {
        // The check runs on any change, so pasted text and a note loaded with setPlainText are cut
        // as well as typed text: 301 characters become the first 300.
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = toPlainText();
            if (text.size() <= kMaxLength)
                return;
            // Setting the text would emit textChanged again from inside its own handler; the
            // blocker stops that for the rest of this call.
            QSignalBlocker block(this);
            setPlainText(text.left(kMaxLength));
            // setPlainText puts the cursor back at the start, so without this the next typed
            // character would land before the text.
            moveCursor(QTextCursor::End);
        });
        // The field grows between one and three lines of text plus 12 for its frame: with a line
        // spacing of 16 it is 28 to 60 high.
        const int line = fontMetrics().lineSpacing();
        setMinimumHeight(line + 12);
        setMaximumHeight(line * 3 + 12);
    }
};

// A dialog state whose submit runs a coroutine at most once at a time.
class AsyncDialogState : public DialogState {
public:
    using DialogState::DialogState;
    using DialogState::close;

    // Runs the work unless one runs; the progress view shows meanwhile.
    void run(std::function<QCoro::Task<>(QPointer<AsyncDialogState>)> work, const QString &lead)
    {
        // A second submit, by a double click or by Enter during a request, ends here and its work
        // is dropped, not queued.
        if (!beginSubmit())
            return;
        QPointer<AsyncDialogState> self(this);
        // The lambda captures nothing and takes both values as parameters, because a coroutine's
        // parameters are copied into its frame while captures stay in the closure object. The
        // frame thus keeps the work function, and whatever that function captured, alive until the
        // wait is over.
        auto task = [](QPointer<AsyncDialogState> self,
                       std::function<QCoro::Task<>(QPointer<AsyncDialogState>)> work)
            -> QCoro::Task<> {
            co_await work(self);
            // The work often closes the dialog, which may destroy the state before control comes
            // back here, so the pointer is tested again.
            if (self)
                self->endSubmit();
        };
        startTask(task(self, std::move(work)), lead);
    }
    void progressView(QWidget *view) { setProgressView(view); }
    void shown() { rebuild(); }
};

// What a dialog's builder passes on to finishDialog. The column is the layout of the content, so
// widgets added to it become children of the content; the state is made without a parent and
// handed to the dialog frame.
struct DialogParts {
    AsyncDialogState *state;
    QWidget *content;
    QVBoxLayout *column;
};

// First step of a dialog. The margins are zero because spacing around the content is left to the
// frame; callers add their widgets to the column before finishDialog.
DialogParts dialogParts(WindowContext &context, const DialogScope &scope)
{
    auto *state = new AsyncDialogState(context, scope, nullptr);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    return {state, content, column};
}

// Last step of a dialog. The progress bar is appended to the column here, so widgets added later
// would end up below it. The submit and cancel functions go to the frame apart from the action
// buttons, which is why callers pass the same functions twice.
QWidget *finishDialog(WindowContext &context, const DialogParts &parts, QWidget *title,
                      QList<QWidget *> actions, std::function<void()> submit,
                      std::function<void()> cancel, const QString &name)
{
    QProgressBar *progress = linearProgress(parts.content);
    parts.column->addWidget(progress);
    // The state must know the bar before shown() rebuilds it, so that the rebuild already covers
    // the bar.
    parts.state->progressView(progress);
    parts.state->shown();
    CustomAlertDialog::Fields fields;
    fields.title = title;
    fields.content = parts.content;
    fields.actions = std::move(actions);
    fields.onSubmit = std::move(submit);
    fields.onCancel = std::move(cancel);
    (void)context;
    return dialogFrame(std::move(fields), name, parts.state);
}

// The chips of a dialog's selection: a tap removes a set tag, else appends it.
WrapRow *selectionChips(WindowContext &context, const QStringList &tags,
                        std::shared_ptr<QStringList> selection)
{
    // Chips and submit code share one list through the shared pointer: a tap changes it in place
    // and submit reads the result. Its order is the order of taps: from an empty list, tapping b,
    // then a gives b, a; tapping b again leaves a.
    auto *chips = new WrapRow(0);
    chips->setObjectName(QStringLiteral("tagChips"));
    for (const QString &tag : tags) {
        QPointer<WrapRow> row(chips);
        auto *chip = new AddressBookTag(
            context, tag, [selection] { return *selection; },
            [selection, tag, row] {
                // removeOne reports whether the tag was there, so one call both tests and removes;
                // a false result means the tag was unset and is to be added.
                if (!selection->removeOne(tag))
                    selection->append(tag);
                if (row)
                    row->update();
                if (row)
                    for (QWidget *w : row->items())
                        w->update();
            },
            false);
        chips->add(chip);
    }
    return chips;
}

// A title: the icon and, 10 to its right, the text, centred as a row.
QWidget *iconTitle(QLabel *text, const QIcon &icon)
{
    // Equal stretches on both sides centre the icon and text as one group, whatever the width of
    // the dialog.
    auto *title = new QWidget;
    auto *row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addStretch(1);
    auto *glyph = new QLabel;
    glyph->setObjectName(QStringLiteral("titleIcon"));
    // The pixmap is asked for at the widget's pixel ratio so that it stays sharp on scaled
    // screens, while the label keeps a logical size of 24 by 24.
    glyph->setPixmap(icon.pixmap(QSize(24, 24), title->devicePixelRatioF()));
    glyph->setFixedSize(24, 24);
    row->addWidget(glyph);
    // A wrapping label could break the title over several lines next to the icon; the title is
    // kept on one line.
    text->setWordWrap(false);
    row->addWidget(text);
    row->addStretch(1);
    return title;
}

QWidget *iconTitle(WindowContext &context, const QString &key, const QIcon &icon)
{
    return iconTitle(dialogTitle(context, key), icon);
}

// One of the peer panel's drawn icons as an icon.
QIcon panelIcon(PanelIcon which, const QColor &color)
{
    // 48 pixels at a ratio of 2 make a logical size of 24 by 24, which is why the icon is drawn
    // into a 24 wide rectangle although the pixmap has twice as many pixels.
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawPanelIcon(painter, QRectF(0, 0, 24, 24), which, color);
    painter.end();
    return QIcon(pixmap);
}

// This QColor constructor ignores the alpha byte and makes an opaque colour; fromRgba, used
// elsewhere here, keeps it.
const QColor kAccent(0xFF0071FF);
const QColor kDeleteRed(0xFFE53935);

} // namespace

// The tag chip

AddressBookTag::AddressBookTag(WindowContext &context, QString name, Selected selected,
                               std::function<void()> onTap, bool showMenu, QWidget *parent,
                               Scheduler schedule)
    : QWidget(parent), m_context(context), m_name(std::move(name)),
      m_selected(std::move(selected)), m_onTap(std::move(onTap)), m_showMenu(showMenu),
      m_schedule(std::move(schedule))
{
    // The object name holds the raw tag name, not the translated one, so it stays the same in any
    // language. The tooltip shows the whole name, which the chip itself may have to shorten.
    setObjectName(QStringLiteral("tag:") + m_name);
    setToolTip(shownText());
    setCursor(Qt::PointingHandCursor);
}

// The chip keeps no selected flag of its own but asks the callback at each call, so after a change
// of the selection a repaint is enough. Without a callback it counts as unselected.
bool AddressBookTag::isSelected() const
{
    return m_selected && m_selected().contains(m_name);
}

// The entry for untagged peers is no real tag, so it cannot be renamed, recoloured or deleted and
// gets no menu even when menus are asked for.
bool AddressBookTag::hasMenu() const
{
    return m_showMenu && m_name != kUntagged;
}

// The untagged entry is stored under a fixed key and translated for display alone; comparisons
// elsewhere use m_name.
QString AddressBookTag::shownText() const
{
    return m_name == kUntagged ? translate(m_context, kUntagged) : m_name;
}

// The width is margin 4, padding 6, the dot with its gap, the name, 2 spare, padding 6 and margin
// 4. A name 60 wide gives 94 with a dot and 82 for the untagged entry, which has none. The height
// is the font's height, at least 8, plus 12. paintEvent uses the same distances, so the two must
// be changed together.
QSize AddressBookTag::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int dot = m_name == kUntagged ? 0 : 8 + 4;
    // Measured from the name's start only: the chip is 180 wide at most.
    const int width =
        std::min(4 + 6 + dot + prefixAdvance(metrics, shownText(), 180) + 2 + 6 + 4, 180);
    return {width, 4 + 2 + std::max(metrics.height(), 8) + 2 + 4};
}

void AddressBookTag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeData &theme = themeOf(this);
    const bool selected = isSelected();
    // The model hands the colour out as a 64-bit number; the cast keeps its low 32 bits, which
    // hold alpha, red, green and blue.
    const QColor tagColor =
        QColor::fromRgba(QRgb(m_context.globalFfi().abModel().getCurrentAbTagColor(m_name)));
    // The outer 4 on each side stay unpainted and form the gap between neighbouring chips, since
    // the rows here are made without spacing of their own.
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    // A selected tag is filled with its colour, deepened until its white name reads at 4.5:1.
    const QColor fill = ensureContrast(tagColor, Qt::white, 4.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? fill : theme.background);
    painter.drawRoundedRect(box, 4, 4);
    qreal x = box.left() + 6;
    // On a selected chip the dot turns white, as its own colour would hardly show against the
    // fill. The step of 12 is the dot's 8 and a gap of 4, as in sizeHint.
    if (m_name != kUntagged) {
        painter.setBrush(selected ? QColor(Qt::white) : tagColor);
        painter.drawEllipse(QRectF(x, box.center().y() - 4, 8, 8));
        x += 12;
    }
    painter.setPen(selected ? QColor(Qt::white) : theme.text);
    // The text ends 6 before the box's right edge. At the full width of 180 a chip with a dot has
    // 148 left for its name, from 22 to 170; a longer name is shortened with an ellipsis.
    const QRectF textRect(x, box.top(), box.right() - 6 - x, box.height());
    painter.setFont(font());
    painter.drawText(
        textRect, Qt::AlignVCenter | Qt::AlignLeft,
        elidedPrefix(fontMetrics(), shownText(), Qt::ElideRight, int(textRect.width())));
}

void AddressBookTag::mousePressEvent(QMouseEvent *event)
{
    // A press of another button clears the flag, so its release can never count as a tap.
    m_pressed = event->button() == Qt::LeftButton;
    m_longPressed = false;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        m_pressAt = event->globalPosition().toPoint();
    // A handle left from an earlier press is dropped before a new one may be scheduled, so two
    // long presses cannot be pending together.
    m_longPress.reset();
    if (m_pressed && hasMenu()) {
        // The chip owns the handle: once it is gone (or the press ended) the call is dropped.
        m_longPress = m_schedule(kLongPress, [this] {
            m_longPress.reset();
            // Set before the menu opens, so that letting go of the button afterwards does not also
            // count as a tap and toggle the tag.
            m_longPressed = true;
            openMenu(m_pressAt);
        });
    }
    event->accept();
}

void AddressBookTag::mouseMoveEvent(QMouseEvent *event)
{
    // A press that wanders off is a drag, not a long press.
    if (m_longPress &&
        (event->globalPosition().toPoint() - m_pressAt).manhattanLength() >
            QApplication::startDragDistance())
        m_longPress.reset();
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go before the delay ran out cancels the long press. A tap needs a left press that
    // began on this chip, no long press, and a release inside the chip; moving within it cancels
    // the long press but not the tap.
    m_longPress.reset();
    if (m_pressed && !m_longPressed && event->button() == Qt::LeftButton &&
        rect().contains(event->pos()) && m_onTap)
        m_onTap();
    m_pressed = false;
    m_longPressed = false;
}

void AddressBookTag::contextMenuEvent(QContextMenuEvent *event)
{
    // A right click (or the menu key) opens the menu where it happened.
    openMenu(event->globalPos());
}

// Reached from a long press and from a context menu event; both rely on the check here to keep the
// untagged entry and chips without menus from opening one.
void AddressBookTag::openMenu(QPoint globalPos)
{
    if (!hasMenu())
        return;
    // The actions capture the context and a copy of the name and not the chip, because the chip
    // may be rebuilt or destroyed while the menu or a dialog opened from it is still up.
    WindowContext &context = m_context;
    const QString name = m_name;
    MenuEntries entries;
    const auto entry = [&](const char *key, std::function<void()> action) {
        auto button = std::make_shared<MenuEntryButton>(
            MenuEntryButton::label(translate(context, QLatin1String(key))), std::move(action),
            true);
        button->padding = menuRowPadding();
        entries << button;
    };
    entry("Rename", [&context, name] {
        renameDialog(
            context, name,
            [&context, name](QString newName) {
                // renameDialog hands over the trimmed text, so an unchanged name, or one with
                // spaces added around it, sends no request.
                if (newName != name)
                    startTask(context.globalFfi().abModel().renameTag(name, newName),
                              QStringLiteral("rename tag: "));
            },
            [&context, name](const QString &text) { return validateTagRename(context, name, text); });
    });
    entry("Change Color", [&context, name] {
        const QColor initial =
            QColor::fromRgba(QRgb(context.globalFfi().abModel().getCurrentAbTagColor(name)));
        colorPickerDialog(context, initial, [&context, name, initial](QColor chosen) {
            // Colours are compared as whole ARGB values, and picking the same one sends nothing.
            // QRgb is unsigned, so the 64-bit value stays positive: 0xFF0071FF is passed as
            // 4278219263.
            if (chosen.rgba() != initial.rgba())
                startTask(context.globalFfi().abModel().setTagColor(name, qint64(chosen.rgba())),
                          QStringLiteral("tag colour: "));
        });
    });
    entry("Delete", [&context, name] {
        startTask(context.globalFfi().abModel().deleteTag(name), QStringLiteral("delete tag: "));
    });
    MenuConfig config;
    const PopupMenuEntries items = buildMenuEntries(entries, this, config);
    // The menu is anchored to a rectangle in the chip's own coordinates, so the global position is
    // mapped back and becomes a rectangle of one pixel.
    startTask(kv::showMenu(this, items, QRect(mapFromGlobal(globalPos), QSize(1, 1)), 8),
              QStringLiteral("tag menu: "));
}

// Returns the message to show, or nothing when the name may be used. The text is trimmed first, as
// renameDialog does before handing it on, so the name checked is the name sent.
std::optional<QString> validateTagRename(WindowContext &context, const QString &oldName,
                                         const QString &text)
{
    const QString name = text.trimmed();
    if (name.isEmpty())
        return translate(context, QStringLiteral("Can not be empty"));
    if (std::optional<QString> reserved = reservedTagName(context, {name}))
        return QStringLiteral("Tag name cannot be \"") + *reserved + QStringLiteral("\"");
    // The old name is let through although the book holds it, so confirming without a change is no
    // error. The comparison heeds case: with a tag "work" in the book, "Work" passes.
    if (name != oldName && context.globalFfi().abModel().current().tags.contains(name))
        return translate(context, QStringLiteral("Already exists"));
    return std::nullopt;
}

// Splits at runs of white space, commas and semicolons and drops empty parts: "a, b;;c" gives a, b
// and c, and "," alone gives an empty list. A name entered this way therefore cannot hold a space.
// Duplicates and order are kept.
QStringList splitTagNames(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    // Static, so the pattern is compiled once and reused by later calls.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    return trimmed.split(separators, Qt::SkipEmptyParts);
}

// Returns the first name that equals the untagged key or its translation, both with case. The
// translation is refused as well because a tag of that name would look just like the untagged
// entry.
std::optional<QString> reservedTagName(WindowContext &context, const QStringList &names)
{
    const QString translated = translate(context, kUntagged);
    for (const QString &name : names) {
        if (name == kUntagged || name == translated)
            return name;
    }
    return std::nullopt;
}

// Rename

void renameDialog(WindowContext &context, const QString &oldName,
                  std::function<void(QString)> onSubmit, Validator validator,
                  std::function<void()> onCancel)
{
    // The callback captures copies of its arguments, since oldName is a reference that may be gone
    // by the time the dialog is built. The context is captured by reference and has to outlive
    // that.
    openDialog(context.globalFfi().dialogManager(), [&context, oldName, onSubmit, validator,
                                                     onCancel](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        DialogTextField::Fields f;
        f.title = tr(context, "Name");
        auto *field = new DialogTextField(std::move(f));
        field->setObjectName(QStringLiteral("nameField"));
        field->lineEdit()->setText(oldName);
        parts.column->addWidget(field);
        QPointer<DialogTextField> guard(field);
        QPointer<AsyncDialogState> state(parts.state);
        // The caller's onCancel runs before the scope closes; both callbacks are optional and are
        // tested first.
        const std::function<void()> cancel = [scope, onCancel] {
            if (onCancel)
                onCancel();
            scope.close(QVariant());
        };
        const std::function<void()> submit = [scope, guard, state, onSubmit, validator] {
            if (!guard || !state || state->inProgress())
                return;
            const QString text = guard->text();
            if (validator) {
                // The validator gets the text as typed, untrimmed, so it has to trim for itself. A
                // refusal shows under the field and leaves the dialog open with the text kept.
                if (std::optional<QString> error = validator(text)) {
                    guard->setErrorText(error);
                    return;
                }
            }
            // The dialog closes before the caller's work starts, so that work cannot report back
            // into it. The text was copied above and does not depend on the field any more.
            scope.close(QVariant());
            if (onSubmit)
                onSubmit(text.trimmed());
        };
        return finishDialog(
            context, parts, iconTitle(context, QStringLiteral("Rename"), pencilIcon(kAccent)),
            {sessionCancelButton(context, cancel), sessionOkButton(context, submit)}, submit,
            cancel, QStringLiteral("renameDialog"));
    });
}

// Tags of peers

void editAbTagDialog(WindowContext &context, QStringList tags,
                     std::function<QCoro::Task<>(QStringList)> onSubmit)
{
    // The book's tags are read once, when the dialog is asked for; tags added to the book later
    // get no chip here.
    const QStringList all = context.globalFfi().abModel().current().tags;
    // Starts as a copy of the peers' tags, so taps change nothing outside until OK; Cancel simply
    // drops the copy.
    auto selection = std::make_shared<QStringList>(tags);
    openDialog(context.globalFfi().dialogManager(), [&context, all, selection,
                                                     onSubmit](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        parts.column->addWidget(selectionChips(context, all, selection));
        QPointer<AsyncDialogState> state(parts.state);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [state, selection, onSubmit] {
            if (!state)
                return;
            state->run(
                [selection, onSubmit](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    // Copied before the wait, so chips tapped while the request is under way do
                    // not alter what is being sent.
                    const QStringList chosen = *selection;
                    co_await onSubmit(chosen);
                    if (self)
                        self->close();
                },
                QStringLiteral("edit tags: "));
        };
        return finishDialog(context, parts, dialogTitle(context, QStringLiteral("Edit Tag")),
                            {namedButton(context, QStringLiteral("Cancel"), close, true),
                             namedButton(context, QStringLiteral("OK"), submit, false)},
                            submit, close, QStringLiteral("editTagDialog"));
    });
}

// Add peers to a book

namespace {

// Adds the peers and shows the outcome as a toast; true means they were added. An empty error from
// the model is success. The context must exist when this starts; after the wait it is tested, and
// a window closed meanwhile gives false without a toast. The arguments are taken by value because
// they have to outlive the wait.
QCoro::Task<bool> addPeersTo(QPointer<WindowContext> alive, QList<QJsonObject> maps, QString name)
{
    const std::optional<QString> error =
        co_await alive->globalFfi().abModel().addPeersTo(maps, name);
    if (!alive)
        co_return false;
    if (!error) {
        showToast(*alive, translate(*alive, QStringLiteral("Successful")));
        co_return true;
    }
    showRedToast(*alive, *error);
    co_return false;
}

} // namespace

// Has three outcomes: adds at once when a single personal book exists, ends with a log line when
// there is no book to choose, or opens a dialog to choose one. With the dialog the task ends as
// soon as it is opened, not when the peers have been added.
QCoro::Task<> addPeersToAbDialog(WindowContext &context, QList<Peer> peers)
{
    QList<QJsonObject> maps;
    for (const Peer &peer : peers) {
        QJsonObject map = peer.toJson().toObject();
        // The password and its hash are taken out of each peer's data here, so neither reaches the
        // other book.
        map.remove(QStringLiteral("password"));
        map.remove(QStringLiteral("hash"));
        maps << map;
    }
    AbModel &ab = context.globalFfi().abModel();
    QPointer<WindowContext> alive(&context);
    if (ab.addressbooks().size() == 1 && ab.current().isPersonal()) {
        co_await addPeersTo(alive, maps, ab.current().name());
        co_return;
    }
    QStringList choices = ab.addressBooksCanWrite();
    QString chosen = ab.current().name();
    // On the address-book tab the current book is left out as a target, so peers shown there are
    // not offered the book they are in. With current book B and writable books A, B, C, the
    // choices become A, C.
    if (context.globalFfi().peerTabModel().currentTab() == int(PeerTabIndex::ab))
        choices.removeAll(chosen);
    if (choices.isEmpty()) {
        debugPrint(QStringLiteral("no address book to add peers to, should not happen"));
        co_return;
    }
    // The current book is preselected when it is among the choices; if it was removed above or
    // cannot be written to, the first choice takes its place, A in the example.
    if (!choices.contains(chosen))
        chosen = choices.first();
    openDialog(context.globalFfi().dialogManager(), [&context, maps, choices,
                                                     chosen](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        AbModel &ab = context.globalFfi().abModel();
        QList<BookEntry> entries;
        // The list pairs the book's real name with its translated one: the user sees the second,
        // while requests are made with the first.
        for (const QString &name : choices)
            entries << BookEntry{name, ab.translatedName(name)};
        auto *field = new BookChoiceField(entries, chosen);
        parts.column->addWidget(field);
        QPointer<BookChoiceField> guard(field);
        QPointer<AsyncDialogState> state(parts.state);
        QPointer<WindowContext> alive(&context);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        // The field's text must be the chosen book's name as shown; anything else typed is
        // refused before a request goes out.
        const std::function<void()> submit = [state, guard, maps, alive] {
            if (!state || !guard || !alive)
                return;
            const QString typed = guard->text();
            const QString name = guard->chosenName();
            if (typed != alive->globalFfi().abModel().translatedName(name)) {
                showRedToast(*alive, QStringLiteral("illegal address book name: ") + typed);
                return;
            }
            state->run(
                [alive, maps, name](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    // The result is awaited first and the state tested after it. On an error the
                    // toast is shown by addPeersTo and the dialog stays open, so another book can
                    // be chosen.
                    if (co_await addPeersTo(alive, maps, name) && self)
                        self->close();
                },
                QStringLiteral("add to address book: "));
        };
        return finishDialog(context, parts,
                            iconTitle(context, QStringLiteral("Add to address book"),
                                      panelIcon(PanelIcon::addressBook, kAccent)),
                            {sessionCancelButton(context, close), sessionOkButton(context, submit)},
                            submit, close, QStringLiteral("addToAbDialog"));
    });
}

// Delete confirmation

void deleteConfirmDialog(WindowContext &context, std::function<QCoro::Task<>()> onSubmit,
                         const QString &title)
{
    openDialog(context.globalFfi().dialogManager(), [&context, onSubmit,
                                                     title](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        // The title comes from the caller and can be long; since iconTitle does not wrap, the
        // label is one that shortens its text.
        auto *text = new ElidedLabel(title);
        text->setObjectName(QStringLiteral("deleteTitle"));
        setTextRole(text, TextRole::titleLarge);
        QWidget *heading = iconTitle(text, binIcon(kDeleteRed));
        QPointer<AsyncDialogState> state(parts.state);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [state, onSubmit] {
            if (!state)
                return;
            state->run(
                [onSubmit](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    // The dialog stays open with its progress bar until the caller's deletion has
                    // finished, and closes then.
                    co_await onSubmit();
                    if (self)
                        self->close();
                },
                QStringLiteral("delete: "));
        };
        return finishDialog(context, parts, heading,
                            {sessionCancelButton(context, close), sessionOkButton(context, submit)},
                            submit, close, QStringLiteral("deleteConfirmDialog"));
    });
}

// Note

void editAbPeerNoteDialog(WindowContext &context, const QString &id)
{
    // The note is read when the dialog is asked for, so a change arriving while it is open does
    // not overwrite what the user types.
    const QString note = context.globalFfi().abModel().getPeerNote(id);
    openDialog(context.globalFfi().dialogManager(), [&context, id,
                                                     note](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        auto *label = new QLabel(tr(context, "Note"));
        parts.column->addWidget(label);
        auto *field = new NoteEdit;
        field->setObjectName(QStringLiteral("noteField"));
        field->setPlainText(note);
        parts.column->addWidget(field);
        // Put off to the next turn of the event loop, because the field is not part of a shown
        // window yet. With the field as the timer's context the call is dropped if the field is
        // gone by then.
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        QPointer<NoteEdit> guard(field);
        QPointer<AsyncDialogState> state(parts.state);
        QPointer<WindowContext> alive(&context);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [state, guard, alive, id] {
            if (!state || !guard || !alive)
                return;
            // Read before the work starts: the coroutine gets a copy and needs the field no more.
            const QString text = guard->toPlainText();
            state->run(
                [alive, id, text](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    co_await alive->globalFfi().abModel().changeNote(id, text);
                    if (self)
                        self->close();
                },
                QStringLiteral("edit note: "));
        };
        return finishDialog(context, parts, dialogTitle(context, QStringLiteral("Edit note")),
                            {namedButton(context, QStringLiteral("Cancel"), close, true),
                             namedButton(context, QStringLiteral("OK"), submit, false)},
                            submit, close, QStringLiteral("noteDialog"));
    });
}

// Shared password

void setSharedAbPasswordDialog(WindowContext &context, const QString &abName, const Peer &peer)
{
    // The id and whether a password is set are all that the dialog keeps of the peer; the password
    // itself is neither captured nor shown.
    const QString id = peer.id;
    const bool hasPassword = !peer.password.isEmpty();
    openDialog(context.globalFfi().dialogManager(), [&context, abName, id,
                                                     hasPassword](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        PasswordWidget::Fields f;
        auto *field = new PasswordWidget(context, f);
        field->setObjectName(QStringLiteral("sharedPasswordField"));
        parts.column->addWidget(field);
        if (!context.globalFfi().abModel().current().isPersonal())
            parts.column->addWidget(shareWarning(context));
        QPointer<PasswordWidget> guard(field);
        QPointer<AsyncDialogState> state(parts.state);
        QPointer<WindowContext> alive(&context);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        // A change that fails keeps the dialog open, so the password can be tried again.
        const std::function<void(QString)> change = [state, alive, abName, id](QString password) {
            if (!state || !alive)
                return;
            state->run(
                [alive, abName, id, password](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    const bool ok = co_await alive->globalFfi().abModel().changeSharedPassword(
                        abName, id, password);
                    // Returning here ends this inner coroutine alone. Control goes back to run,
                    // which ends the submit, so the buttons can be used for another try.
                    if (!ok || !alive)
                        co_return;
                    showToast(*alive, translate(*alive, QStringLiteral("Successful")));
                    if (self)
                        self->close();
                },
                QStringLiteral("shared password: "));
        };
        QPushButton *ok = sessionOkButton(context, [guard, change] {
            if (guard && !guard->text().isEmpty())
                change(guard->text());
        });
        // The field starts empty, and textChanged comes with the first change, so the button has
        // to be disabled by hand at the start.
        ok->setEnabled(false);
        QObject::connect(field->lineEdit(), &QLineEdit::textChanged, ok,
                         [ok](const QString &text) { ok->setEnabled(!text.isEmpty()); });
        QList<QWidget *> actions{sessionCancelButton(context, close)};
        if (hasPassword) {
            // "Remove" clears the password: a red button.
            DialogButtonOptions remove;
            // Deepened so that its white text reads at 4.5:1.
            remove.buttonStyle = QStringLiteral("background: %1;")
                                     .arg(ensureContrast(kDeleteRed, Qt::white, 4.6).name());
            // Removing uses the same path as changing, with an empty password. That is why OK and
            // Enter refuse empty text: an empty field must not clear the password by accident.
            QPushButton *button = dialogButton(context, QStringLiteral("Remove"),
                                               [change] { change(QString()); }, remove);
            button->setObjectName(QStringLiteral("Remove"));
            actions << button;
        }
        actions << ok;
        // Submitting from the frame does not pass through the OK button, so its disabled state is
        // no protection here and the test for empty text is repeated.
        const std::function<void()> submit = [guard, change] {
            if (guard && !guard->text().isEmpty())
                change(guard->text());
        };
        return finishDialog(
            context, parts,
            iconTitle(context,
                      hasPassword ? QStringLiteral("Change Password")
                                  : QStringLiteral("Set shared password"),
                      keyIcon(kAccent)),
            actions, submit, close, QStringLiteral("sharedPasswordDialog"));
    });
}

void existInDialog(WindowContext &context, const QString &text)
{
    // Nothing can be submitted, so confirming and cancelling both just close the dialog.
    openDialog(context.globalFfi().dialogManager(), [&context, text](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        QLabel *label = wrappedText(text);
        label->setObjectName(QStringLiteral("existInText"));
        parts.column->addWidget(label);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        return finishDialog(context, parts, dialogTitle(context, QStringLiteral("Exist in")),
                            {sessionOkButton(context, close)}, close,
                            close, QStringLiteral("existInDialog"));
    });
}

// Add Tag

void abAddTagDialog(WindowContext &context)
{
    openDialog(context.globalFfi().dialogManager(), [&context](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        parts.column->addWidget(wrappedText(tr(context, "whitelist_sep")));
        parts.column->addSpacing(8);
        auto *field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("tagsField"));
        field->setMaximumHeight(field->fontMetrics().lineSpacing() * 4 + 12);
        parts.column->addWidget(field);
        // The thin bar shown while the names are handed over.
        parts.column->addSpacing(4);
        // A bar of its own, besides the one finishDialog adds: this dialog does not use run(), so
        // the state never starts a submit and its bar would not be driven.
        QProgressBar *progress = linearProgress(nullptr);
        progress->setObjectName(QStringLiteral("addTagProgress"));
        progress->hide();
        parts.column->addWidget(progress);
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        QPointer<QPlainTextEdit> guard(field);
        QPointer<QProgressBar> inProgress(progress);
        QPointer<WindowContext> alive(&context);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        const std::function<void()> submit = [scope, guard, inProgress, alive] {
            if (!guard || !alive)
                return;
            if (inProgress)
                inProgress->show();
            QStringList names = splitTagNames(guard->toPlainText());
            // Text that is empty or holds nothing but separators counts as nothing to add, and the
            // dialog closes without a request.
            if (names.isEmpty()) {
                scope.close(QVariant());
                return;
            }
            // One reserved name refuses the whole list, so no part of it is added. The bar is
            // hidden again and the text stays in the field to be corrected.
            if (std::optional<QString> reserved = reservedTagName(*alive, names)) {
                showRedToast(*alive, QStringLiteral("Tag name cannot be \"") + *reserved +
                                           QStringLiteral("\""));
                if (inProgress)
                    inProgress->hide();
                return;
            }
            // Context and names are parameters and not captures: the coroutine outlives this
            // closure, which is gone when submit returns, while its parameters live on in its
            // frame.
            auto add = [](QPointer<WindowContext> alive, QStringList names) -> QCoro::Task<> {
                co_await alive->globalFfi().abModel().addTags(names);
            };
            startTask(add(alive, names), QStringLiteral("add tags: "));
            // The dialog does not wait for the request. An error after this point cannot be shown
            // in it, unlike in the dialogs that use run().
            scope.close(QVariant());
        };
        return finishDialog(context, parts, dialogTitle(context, QStringLiteral("Add Tag")),
                            {namedButton(context, QStringLiteral("Cancel"), close, true),
                             namedButton(context, QStringLiteral("OK"), submit, false)},
                            submit, close, QStringLiteral("addTagDialog"));
    });
}

// Add ID

void addIdToCurrentAbDialog(WindowContext &context)
{
    AbModel &ab = context.globalFfi().abModel();
    // A full book is turned away before any dialog is opened, so the user does not fill in a form
    // that could not be saved.
    if (ab.isCurrentAbFull())
        return;
    const QStringList tags = ab.current().tags;
    // The password row and its warning belong together and appear for books that are not personal.
    // Like the tags, this is settled when the dialog is asked for and does not follow a later
    // switch of the book.
    const bool showPassword = !ab.current().isPersonal();
    openDialog(context.globalFfi().dialogManager(), [&context, tags,
                                                     showPassword](const DialogScope &scope) {
        DialogParts parts = dialogParts(context, scope);
        auto *form = new QGridLayout;
        form->setHorizontalSpacing(10);
        form->setVerticalSpacing(8);
        // Puts a label into column 0 of the given row and returns it; the caller places the
        // matching field in column 1 of the same row.
        const auto label = [&](const QString &text, int row) {
            auto *l = new QLabel(text);
            l->setMinimumWidth(100);
            form->addWidget(l, row, 0, Qt::AlignTop);
            return l;
        };
        // The required field's mark, in red.
        setOwnRichText(label(QString(), 0), QStringLiteral("<span style='color:red'>*</span>ID"));
        DialogTextField::Fields idFields;
        idFields.inputFormatters = {std::make_shared<IDTextInputFormatter>()};
        auto *idField = new DialogTextField(std::move(idFields));
        idField->setObjectName(QStringLiteral("idField"));
        idField->setMinimumWidth(200);
        form->addWidget(idField, 0, 1);
        label(tr(context, "Alias"), 1);
        auto *alias = new QLineEdit;
        alias->setObjectName(QStringLiteral("aliasField"));
        form->addWidget(alias, 1, 1);
        // Rows 0 and 1 are fixed. With a password field that takes row 2 and the note row 3;
        // without one the note moves up to row 2, so no gap is left.
        int row = 2;
        // Stays null for a personal book. The QPointer made from it is then null too, and submit
        // sends an empty password.
        PasswordWidget *password = nullptr;
        if (showPassword) {
            label(tr(context, "Password"), row);
            PasswordWidget::Fields pf;
            pf.autoFocus = false;
            pf.title = QString();
            password = new PasswordWidget(context, pf);
            password->setObjectName(QStringLiteral("passwordField"));
            form->addWidget(password, row++, 1);
        }
        label(tr(context, "Note"), row);
        auto *note = new NoteEdit;
        note->setObjectName(QStringLiteral("noteField"));
        form->addWidget(note, row, 1);
        parts.column->addLayout(form);
        // Created even when the book has no tags, because submit reads it in either case; without
        // chips it stays empty.
        auto selection = std::make_shared<QStringList>();
        if (!tags.isEmpty()) {
            parts.column->addSpacing(8);
            parts.column->addWidget(new QLabel(tr(context, "Tags")));
            parts.column->addWidget(selectionChips(context, tags, selection));
        }
        if (showPassword) {
            parts.column->addSpacing(6);
            parts.column->addWidget(shareWarning(context));
            parts.column->addSpacing(6);
        }
        QPointer<AsyncDialogState> state(parts.state);
        QPointer<DialogTextField> idGuard(idField);
        QPointer<QLineEdit> aliasGuard(alias);
        QPointer<PasswordWidget> passwordGuard(password);
        QPointer<NoteEdit> noteGuard(note);
        QPointer<WindowContext> alive(&context);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        // Captures the guards by copy, not the raw widget pointers, so each field can be tested
        // before use.
        const std::function<void()> submit = [=] {
            // The running request is tested here as well as in run(), because the lines below
            // already change the error text and could close the dialog before run() would refuse.
            if (!state || state->inProgress() || !idGuard || !alive)
                return;
            // The error of the last try is cleared first, so an old message does not stay beside a
            // new ID.
            idGuard->setErrorText(std::nullopt);
            const QString id = trimID(idGuard->text());
            // An empty ID counts as giving up and closes the dialog without an error, even when
            // other fields are filled in.
            if (id.isEmpty()) {
                scope.close(QVariant());
                return;
            }
            // An ID the book already holds is caught before a request is made, and the dialog
            // stays open with what was entered.
            if (alive->globalFfi().abModel().idContainByCurrent(id)) {
                idGuard->setErrorText(translate(*alive, QStringLiteral("ID already exists")));
                return;
            }
            const QString aliasText = aliasGuard ? aliasGuard->text().trimmed() : QString();
            const QString passwordText = passwordGuard ? passwordGuard->text() : QString();
            const QString noteText = noteGuard ? noteGuard->toPlainText() : QString();
            // The chosen tags are copied out of the shared list, so taps made during the request
            // do not change it.
            const QStringList chosen = *selection;
            state->run(
                [=](QPointer<AsyncDialogState> self) -> QCoro::Task<> {
                    const std::optional<QString> error =
                        co_await alive->globalFfi().abModel().addIdToCurrent(
                            id, aliasText, passwordText, chosen, noteText);
                    // With the dialog gone there is nowhere left to show the result, so success
                    // and error are both dropped here. Otherwise success closes it and an error
                    // appears under the ID field, with the entries kept for another try.
                    if (!self)
                        co_return;
                    if (!error)
                        self->close();
                    else if (idGuard)
                        idGuard->setErrorText(*error);
                },
                QStringLiteral("add id: "));
        };
        return finishDialog(context, parts, dialogTitle(context, QStringLiteral("Add ID")),
                            {namedButton(context, QStringLiteral("Cancel"), close, true),
                             namedButton(context, QStringLiteral("OK"), submit, false)},
                            submit, close, QStringLiteral("addIdDialog"));
    });
}

} // namespace kv
