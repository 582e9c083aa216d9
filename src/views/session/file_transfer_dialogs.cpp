/*
 * Builds the removal, overwrite and rename dialogs of file transfer and hands back their answers
 * as awaitable results. Each show function passes a builder lambda through askBool or askText to
 * showSafely, which awaits the dialog manager; the value given to scope.close then comes back as a
 * QVariant. A bool or a string counts as an answer, and anything else becomes an empty optional.
 * SessionFileDialogs offers the same dialogs behind the FileDialogs interface, taking the manager
 * from the session that asks, and registerFileDialogs puts one such object in the window's
 * registry.
 */
#include "views/session/file_transfer_dialogs.h"

#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <exception>

namespace kv {

namespace {

const QColor kWarningRed(0xF4, 0x43, 0x36);

// The red warning sign before a dialog's title.
class WarningIcon : public QWidget {
public:
    WarningIcon()
    {
        setObjectName(QStringLiteral("warningIcon"));
        // paintEvent uses coordinates made for this 28 by 28 square, and warningTitle subtracts
        // this width from the title's room. A new size needs new coordinates in paintEvent.
        setFixedSize(28, 28);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath triangle;
        triangle.moveTo(14, 2);
        triangle.lineTo(27, 25);
        triangle.lineTo(1, 25);
        triangle.closeSubpath();
        p.fillPath(triangle, kWarningRed);
        p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 9.5), QPointF(14, 17));
        // With a round cap a single point is painted as a disc as wide as the pen, 2.6 pixels,
        // which gives the dot under the stroke.
        p.drawPoint(QPointF(14, 21.5));
    }
};

// Makes the wrapping, selectable text of a dialog. The label has no parent yet, so the caller must
// add it to a layout. Text is shown as given: callers translate it first where that is wanted, and
// file paths go in unchanged.
QLabel *textLabel(const QString &text, int weight = -1, std::optional<QColor> color = {})
{
    auto *label = new QLabel(text);
    // File names end up here. As plain text, a name such as <b>x</b> is shown letter by letter
    // instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The default of -1 keeps the label's own weight; the callers that want another pass 500 or
    // 700.
    if (weight > 0) {
        QFont font = label->font();
        font.setWeight(QFont::Weight(weight));
        label->setFont(font);
    }
    if (color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, *color);
        label->setPalette(palette);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color->name()));
    }
    return label;
}

// The content's width in the removal and overwrite dialogs.
constexpr int kQuestionWidth = 400;

// A title that wraps only when it is wider than its room: it asks for its whole line, up to
// the room, so the stretches beside it never squeeze it, and a longer one wraps, centred.
class WrappingTitle : public QLabel {
public:
    WrappingTitle(const QString &text, int room) : QLabel(text), m_room(room)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setMaximumWidth(room);
    }
    // Asks for the text's full width plus a pixel of slack, capped at the room. With a room of
    // 362, a title 200 pixels wide asks for 201 and stays on one line, while one of 500 asks for
    // 362 and for the height its wrapped lines need there.
    QSize minimumSizeHint() const override
    {
        const int width = std::min(fontMetrics().horizontalAdvance(text()) + 1, m_room);
        return {width, heightForWidth(width)};
    }
    // Both hints agree, so the layout has no smaller size to squeeze the title to and no larger
    // one to prefer.
    QSize sizeHint() const override { return minimumSizeHint(); }

private:
    int m_room;
};

// Builds the title row of a question dialog. The title is translated here, so callers pass the
// untranslated text. The trailing stretch is there in both cases; a centred row gets a second one
// in front, which puts the icon and title in the middle.
QWidget *warningTitle(WindowContext &context, const QString &title, bool centred)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    if (centred)
        layout->addStretch();
    auto *icon = new WarningIcon;
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    // The title shares the content's width with the icon and the gap.
    auto *label = new WrappingTitle(translate(context, title), kQuestionWidth - icon->width() - 10);
    label->setObjectName(QStringLiteral("title"));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(label);
    layout->addStretch();
    return row;
}

// The dense row with the tick box.
QCheckBox *forAllBox(WindowContext &context, const ForAllTick &tick,
                     const std::function<void()> &setState)
{
    auto *box = new QCheckBox(translate(context, QStringLiteral("Do this for all conflicts")));
    box->setObjectName(QStringLiteral("forAll"));
    // A tick without a getter starts unticked. The setter is called unguarded below, so the box
    // may only be made for a tick that has one; both callers test tick.set first.
    box->setChecked(tick.get ? tick.get() : false);
    // The lambda keeps its own copies of the tick and setState, and with the box as context object
    // the connection ends when the box is destroyed.
    QObject::connect(box, &QCheckBox::toggled, box, [tick, setState](bool checked) {
        // Stored before setState runs, so whatever setState causes to be read again already finds
        // the new value.
        tick.set(checked);
        setState();
    });
    return box;
}

// Tests the type instead of calling toBool right away, because an invalid QVariant converts to
// false and a skipped file would then look like a cancelled one. So false stays false, true stays
// true, and a null result becomes no answer.
std::optional<bool> boolAnswer(const QVariant &result)
{
    if (result.typeId() == QMetaType::Bool)
        return result.toBool();
    return std::nullopt;
}

// The dialog's result; null when there is no overlay to show it in. The builders are made
// by plain functions and handed over whole, so no coroutine holds a temporary of them.
QCoro::Task<QVariant> showSafely(OverlayDialogManager &dialogManager, DialogBuilder builder)
{
    try {
        QVariant result = co_await dialogManager.show(std::move(builder));
        co_return result;
    } catch (const std::exception &e) {
        // The exception goes no further than the log. The caller gets the null result below, which
        // boolAnswer and askText treat like a dialog closed without an answer.
        debugPrint(QString::fromUtf8(e.what()));
    }
    co_return QVariant();
}

QCoro::Task<std::optional<bool>> askBool(OverlayDialogManager &dialogManager, DialogBuilder builder)
{
    const QVariant result = co_await showSafely(dialogManager, std::move(builder));
    co_return boolAnswer(result);
}

// The string counterpart of askBool. The type test matters here too: toString on a null result
// would give an empty name instead of no name.
QCoro::Task<std::optional<QString>> askText(OverlayDialogManager &dialogManager,
                                            DialogBuilder builder)
{
    const QVariant result = co_await showSafely(dialogManager, std::move(builder));
    if (result.typeId() == QMetaType::QString)
        co_return result.toString();
    co_return std::nullopt;
}

// Equal lower and upper bounds pin the width to 400, which the room computed in warningTitle
// relies on. The height starts at 100 and may grow with the text.
constexpr BoxConstraints kQuestionBox{kQuestionWidth, kQuestionWidth, 100, QWIDGETSIZE_MAX};

} // namespace

QCoro::Task<std::optional<bool>> showRemoveDialog(OverlayDialogManager &dialogManager,
                                                  QString title, QString content, ForAllTick tick)
{
    WindowContext &context = dialogManager.context();
    // The builder can outlive this call, so the strings and the tick are captured by value. The
    // context is the one reference, and it has to outlive the dialog.
    return askBool(dialogManager, [&context, title, content, tick](const DialogScope &scope) {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        QLabel *text = textLabel(content);
        text->setObjectName(QStringLiteral("content"));
        column->addWidget(text);
        column->addSpacing(20);
        // The theme's error colour: the warning red reads at 3.7:1 on the light dialog.
        QLabel *irreversible =
            textLabel(translate(context, QStringLiteral("This is irreversible!")), 700);
        setTextTone(irreversible, TextTone::error);
        irreversible->setObjectName(QStringLiteral("irreversible"));
        column->addWidget(irreversible);
        // A default ForAllTick has no setter, and then the box and its spacing are left out.
        if (tick.set) {
            column->addSpacing(6);
            column->addWidget(forAllBox(context, tick, scope.setState));
        }
        // Takes up the spare height when the text needs less than the minimum of 100, so the rows
        // stay together at the top.
        column->addStretch();
        // The buttons and the frame's onSubmit and onCancel share these two lambdas, so both ways
        // of answering close the dialog with the same value.
        const auto cancel = [scope] { scope.close(false); };
        const auto submit = [scope] { scope.close(true); };
        CustomAlertDialog::Fields fields;
        fields.title = warningTitle(context, title, true);
        fields.content = body;
        fields.contentBoxConstraints = kQuestionBox;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = cancel;
        auto *frame = new CustomAlertDialog(std::move(fields));
        frame->setObjectName(QStringLiteral("removeDialog"));
        return static_cast<QWidget *>(frame);
    });
}

// Works like showRemoveDialog but has three outcomes: false for Cancel, true for OK and an empty
// optional for Skip. A caller must therefore test whether there is a value before reading it.
QCoro::Task<std::optional<bool>> showOverwriteDialog(OverlayDialogManager &dialogManager,
                                                     QString title, QString content,
                                                     bool isIdentical, ForAllTick tick)
{
    WindowContext &context = dialogManager.context();
    return askBool(dialogManager, [&context, title, content, isIdentical,
                                   tick](const DialogScope &scope) {
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(textLabel(
            translate(context, QStringLiteral("This file exists, skip or overwrite this file?")),
            700));
        column->addSpacing(5);
        QLabel *path = textLabel(content);
        path->setObjectName(QStringLiteral("content"));
        column->addWidget(path);
        if (isIdentical) {
            column->addSpacing(12);
            QLabel *note = textLabel(translate(context, QStringLiteral("identical_file_tip")), 500);
            note->setObjectName(QStringLiteral("identical"));
            column->addWidget(note);
        }
        if (tick.set) {
            column->addSpacing(6);
            column->addWidget(forAllBox(context, tick, scope.setState));
        }
        column->addStretch();
        const auto cancel = [scope] { scope.close(false); };
        // The null value is what boolAnswer maps to an empty optional, and that is how Skip stays
        // apart from the false of Cancel.
        const auto skip = [scope] { scope.close(QVariant()); };
        const auto submit = [scope] { scope.close(true); };
        CustomAlertDialog::Fields fields;
        fields.title = warningTitle(context, title, false);
        fields.content = body;
        fields.contentBoxConstraints = kQuestionBox;
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true),
                          namedButton(context, QStringLiteral("Skip"), skip, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        // The frame's own cancel path means Cancel, not Skip.
        fields.onCancel = cancel;
        auto *frame = new CustomAlertDialog(std::move(fields));
        frame->setObjectName(QStringLiteral("overwriteDialog"));
        return static_cast<QWidget *>(frame);
    });
}

namespace {

// Closes the rename dialog with the new name once apply has finished with it.
QCoro::Task<> applyThenClose(std::function<QCoro::Task<>(QString)> apply, QString newName,
                             DialogScope scope)
{
    // The parameters are taken by value because they must live in the coroutine until apply ends,
    // long after the submit lambda that started it has returned. If apply throws, the error is
    // logged and the dialog still closes with the new name.
    try {
        co_await apply(newName);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("rename failed: ") + QString::fromUtf8(e.what()));
    }
    scope.close(newName);
}

} // namespace

QCoro::Task<std::optional<QString>>
showRenameDialog(OverlayDialogManager &dialogManager, QString name,
                 std::function<std::optional<QString>(const QString &newName)> check,
                 std::function<QCoro::Task<>(QString newName)> apply)
{
    WindowContext &context = dialogManager.context();
    return askText(dialogManager, [&context, name, check, apply](const DialogScope &scope) {
        DialogTextField::Fields fieldFields;
        fieldFields.title = translate(context, QStringLiteral("Rename")) + u' ' + name;
        auto *field = new DialogTextField(std::move(fieldFields));
        field->setObjectName(QStringLiteral("renameField"));
        field->lineEdit()->setText(name);
        // textEdited fires for the user's typing and not for setText, so the error of a refused
        // name disappears with the next edit.
        QObject::connect(field->lineEdit(), &QLineEdit::textEdited, field,
                         [field] { field->setErrorText(std::nullopt); });
        const auto cancel = [scope] { scope.close(QVariant()); };
        // Set once a name is being applied: a second submit meanwhile does nothing.
        auto applying = std::make_shared<bool>(false);
        // The OK button and onSubmit each hold a copy of this lambda. The flag sits behind a
        // shared pointer so that both copies see the same value.
        const auto submit = [scope, field, name, check, apply, applying] {
            if (*applying)
                return;
            const QString text = field->text();
            // An empty or unchanged name ends like Cancel. This comes before check, so check is
            // not asked about the old name, which it might report as already taken.
            if (text.isEmpty() || text == name) {
                scope.close(QVariant());
                return;
            }
            // check is called without a test, so it must hold a function; apply alone may be left
            // empty. A refused name leaves the dialog open with the error under the field.
            if (const std::optional<QString> error = check(text)) {
                field->setErrorText(*error);
                return;
            }
            if (!apply) {
                scope.close(text);
                return;
            }
            *applying = true;
            // The flag is not cleared again, because applyThenClose closes the dialog whether
            // apply succeeds or throws.
            startTask(applyThenClose(apply, text, scope), QStringLiteral("rename: "));
        };
        CustomAlertDialog::Fields fields;
        fields.content = field;
        fields.contentBoxConstraints = BoxConstraints{400, 500, 0, QWIDGETSIZE_MAX};
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), cancel, true),
                          namedButton(context, QStringLiteral("OK"), submit, false)};
        fields.onSubmit = submit;
        fields.onCancel = cancel;
        auto *frame = new CustomAlertDialog(std::move(fields));
        frame->setObjectName(QStringLiteral("renameDialog"));
        return static_cast<QWidget *>(frame);
    });
}

namespace {

// The dialog manager of the session that asks (every session is an FFI).
OverlayDialogManager &managerOf(SessionParts &session)
{
    // The cast is unchecked: passing a SessionParts that is not an FFI would be undefined
    // behaviour.
    return static_cast<FFI &>(session).dialogManager();
}

// The dialogs above on the dialog manager of the session that asks.
class SessionFileDialogs : public FileDialogs {
public:
    void showError(SessionParts &session, const QString &text) override
    {
        msgBox(session.sessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"),
               text, QString(), managerOf(session));
    }
    // An ordinary function that returns the task, not a coroutine. The session is read only before
    // the return, so no reference to it is kept while the dialog is open.
    QCoro::Task<std::optional<bool>> askRemove(SessionParts &session, QString title,
                                               QString content, ForAllTick tick) override
    {
        return showRemoveDialog(managerOf(session), std::move(title), std::move(content),
                                std::move(tick));
    }
    QCoro::Task<std::optional<bool>> askOverwrite(SessionParts &session, QString title,
                                                  QString content, bool isIdentical,
                                                  ForAllTick tick) override
    {
        return showOverwriteDialog(managerOf(session), std::move(title), std::move(content),
                                   isIdentical, std::move(tick));
    }
    QCoro::Task<std::optional<QString>>
    askRename(SessionParts &session, QString name,
              std::function<std::optional<QString>(const QString &)> check,
              std::function<QCoro::Task<>(QString)> apply) override
    {
        return showRenameDialog(managerOf(session), std::move(name), std::move(check),
                                std::move(apply));
    }
};

} // namespace

void registerFileDialogs(WindowContext &context)
{
    // Registered under the interface type, so that is the type to look it up by. One object serves
    // all sessions of the window because it has no state and is given the session with each call.
    context.registry().put<FileDialogs>(std::make_shared<SessionFileDialogs>());
}

} // namespace kv
