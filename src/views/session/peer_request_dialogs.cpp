/*
 * Asks the user what to do with an incoming print job or with a picture taken of the session, and
 * sends the answer to the core. Each dialog runs in a coroutine started without waiting: it builds
 * the widgets, awaits the dialog manager and then looks at the result. The buttons act themselves
 * and close with a value, so a null result means that something else closed the dialog, and the
 * coroutine then settles the job or the picture. Because the window can go away during an await,
 * the code after it works through guarded pointers.
 */
#include "views/session/peer_request_dialogs.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/settings/printer_model.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/file_picker.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/session/session_dialog_parts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kv {

namespace {

const QColor kAccent(0x2C, 0x8C, 0xFF);

// ---------------------------------------------------------------------------------------
// The print job

// The width of the box listing the printers.
constexpr int kPrinterListWidth = 500;

// What the print dialog shows; it lives as long as the dialog and its answer.
struct PrinterDialogState {
    // Guarded, since the state is shared by the widgets, their handlers and the coroutine, and may
    // outlast the window.
    QPointer<WindowContext> context;
    QUuid sessionId;
    int id = 0;
    QString path;
    bool saveSettings = false;
    bool dontShowAgain = false;
    // The highlighted printer. It is kept while the default printer is the choice, so switching
    // back to "selected" finds the same row again.
    QString selected;
    QString choice; // "" the default printer, "selected" the selected one
    // The action as it was stored when the dialog opened. Unlike choice it keeps "dismiss", which
    // decides what happens if the dialog is closed from elsewhere.
    QString storedAction;
    QStringList printers;
    // Set once the job is printed or declined; from then on respond() does nothing.
    bool answered = false;
    std::function<void()> refresh;

    // An empty name stands for the default printer, both in the answer to the core and in the
    // stored option.
    QString printerName() const { return choice.isEmpty() ? QString() : selected; }

    void respond()
    {
        // A job is answered at most once, whether by the OK button, the frame's submit or the end
        // of the coroutine. The flag is set before the call starts, so a second call cannot slip
        // in while the first is still running.
        if (answered || !context)
            return;
        answered = true;
        startTask(context->bind().sessionPrinterResponse(sessionId, id, path, printerName()),
                  QStringLiteral("Failed to answer the print job: "));
    }
};
using PrinterStatePtr = std::shared_ptr<PrinterDialogState>;

// One printer of the list: 30 high, rounded, its name 10 from the left.
class PrinterItem : public QWidget {
public:
    PrinterItem(QString name, PrinterStatePtr state)
        : m_name(std::move(name)), m_state(std::move(state))
    {
        setObjectName(QStringLiteral("printer:") + m_name);
        setFixedHeight(30);
        QFont f = font();
        f.setPixelSize(14);
        setFont(f);
    }

    QColor background() const
    {
        // Rows other than the selected one look like plain cards. The selected row has the full
        // accent colour while it is the choice, and the accent at about half strength (128 of 255)
        // over the dialog background while the default printer is used, which shows that it is
        // remembered but not in effect.
        const ThemeData &theme = themeOf(this);
        if (m_state->selected != m_name)
            return theme.cardBackground;
        if (m_state->choice == u"selected")
            return kAccent;
        return blendOver(QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 128),
                         theme.dialogBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = background();
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(path, fill);
        // The text colour is worked out from the actual fill, as the fill changes with the
        // selection and the choice.
        painter.setPen(ensureContrast(themeOf(this).text, fill, 4.5));
        // The name is cut to the space between the margins, 10 on the left and 4 on the right: a
        // row 500 wide leaves 486 for it.
        painter.drawText(rect().adjusted(10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(m_name, Qt::ElideRight, width() - 14));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A printer is picked only while the selected printer is the choice.
        if (event->button() == Qt::LeftButton && m_state->choice == u"selected") {
            // The state is shared by all rows, so the whole list is refreshed: the row that was
            // selected before has to lose its colour too.
            m_state->selected = m_name;
            if (m_state->refresh)
                m_state->refresh();
        }
    }

private:
    QString m_name;
    PrinterStatePtr m_state;
};

QRadioButton *choiceButton(WindowContext &context, const QString &key, const QString &value,
                           const PrinterStatePtr &state, QButtonGroup *group)
{
    auto *button = new QRadioButton(translate(context, key));
    button->setObjectName(value.isEmpty() ? QStringLiteral("defaultPrinter")
                                          : QStringLiteral("selectedPrinter"));
    // Checked before the handler is connected, so setting up the button does not count as a choice
    // by the user and does not call refresh in the middle of a build.
    button->setChecked(state->choice == value);
    group->addButton(button);
    QObject::connect(button, &QRadioButton::toggled, button, [state, value](bool on) {
        // A switch toggles both buttons of the group; only the one turned on sets the choice, and
        // the list is refreshed once.
        if (!on)
            return;
        state->choice = value;
        if (state->refresh)
            state->refresh();
    });
    return button;
}

// The arguments are taken by value because the coroutine goes on after its caller has returned,
// when references to the caller's id and path could be gone.
QCoro::Task<> openPrinterRequest(QPointer<FFI> ffi, QUuid sessionId, int id, QString path)
{
    if (!ffi)
        co_return;
    WindowContext &context = ffi->context();
    QPointer<OverlayDialogManager> manager(&ffi->dialogManager());
    const PrinterOptions options = PrinterOptions::load(context);
    auto state = std::make_shared<PrinterDialogState>();
    state->context = &context;
    state->sessionId = sessionId;
    state->id = id;
    state->path = path;
    state->saveSettings = mainGetLocalBoolOptionSync(context, kPrinterDialogSaveKey);
    state->selected = options.printerName;
    state->storedAction = options.action;
    // A stored "dismiss" has no radio button, so the dialog opens with the default printer chosen.
    state->choice = options.action == u"dismiss" ? QString() : options.action;
    state->printers = options.printerNames;

    auto builder = [&context, state](const DialogScope &scope) -> QWidget * {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addWidget(
            wrappedText(translate(context, QStringLiteral("print-incoming-job-confirm-tip"))));

        auto *group = new QButtonGroup(content);
        column->addWidget(choiceButton(context, QStringLiteral("use-the-default-printer-tip"),
                                       QString(), state, group));
        column->addWidget(choiceButton(context, QStringLiteral("use-the-selected-printer-tip"),
                                       QStringLiteral("selected"), state, group));

        auto *list = new QWidget;
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Guarded pointers, because refresh is kept in the state and can be called after these
        // rows were deleted.
        QList<QPointer<PrinterItem>> items;
        for (const QString &name : state->printers) {
            auto *item = new PrinterItem(name, state);
            items << item;
            rows->addWidget(item);
        }
        rows->addStretch(1);
        auto *box = new QScrollArea;
        box->setObjectName(QStringLiteral("printerList"));
        box->setFrameShape(QFrame::NoFrame);
        box->setWidgetResizable(true);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setWidget(list);
        // The height follows the number of printers within limits, and a longer list scrolls
        // inside the box.
        box->setFixedHeight(printerListHeight(int(state->printers.size())));
        box->setFixedWidth(kPrinterListWidth);
        column->addWidget(box);

        QCheckBox *save = sessionCheckLine(
            translate(context, QStringLiteral("save-settings-tip")), state->saveSettings,
            [state](bool on) {
                // Stored as soon as the box is toggled, so the new setting remains even if the job
                // is then cancelled.
                state->saveSettings = on;
                if (state->context)
                    startTask(mainSetLocalBoolOption(*state->context, kPrinterDialogSaveKey, on),
                              QStringLiteral("Failed to store the print setting: "));
            });
        save->setObjectName(QStringLiteral("saveSettings"));
        column->addWidget(save);
        QCheckBox *dontShow =
            sessionCheckLine(translate(context, QStringLiteral("dont-show-again-tip")), false,
                             [state](bool on) { state->dontShowAgain = on; });
        dontShow->setObjectName(QStringLiteral("dontShowAgain"));
        column->addWidget(dontShow);

        // Each run of the builder replaces refresh, so that it reaches the rows of the latest
        // build. The rows are repainted directly because their colours are read from the state at
        // paint time.
        state->refresh = [items, scope] {
            for (const auto &item : items) {
                if (item)
                    item->update();
            }
            scope.setState();
        };

        auto submit = [state, scope] {
            if (!state->context)
                return;
            WindowContext &ctx = *state->context;
            // Answered before the dialog closes, so the coroutine finds the job settled when it
            // goes on.
            state->respond();
            // "Don't show again" also stores the printer and the action, even with "save settings"
            // off, so that the automatic printing turned on below goes with the choice made here.
            // For the default printer both are stored as empty texts.
            if (state->saveSettings || state->dontShowAgain) {
                startTask(ctx.bind().mainSetLocalOption(kPrinterSelectedNameKey,
                                                        state->printerName()),
                          QStringLiteral("Failed to store the printer: "));
                startTask(ctx.bind().mainSetLocalOption(kPrinterJobActionKey, state->choice),
                          QStringLiteral("Failed to store the print job action: "));
            }
            if (state->dontShowAgain)
                startTask(mainSetLocalBoolOption(ctx, kPrinterAutoPrintKey, true),
                          QStringLiteral("Failed to store the print setting: "));
            scope.close(true);
        };
        auto cancel = [state, scope] {
            // Without this flag a later call of respond() would still print the declined job.
            state->answered = true; // the user declined: the core is not asked to print
            // Declining with "don't show again" stores "dismiss" as the action; declining without
            // it leaves the stored options as they were.
            if (state->dontShowAgain && state->context)
                startTask(state->context->bind().mainSetLocalOption(kPrinterJobActionKey,
                                                                    QStringLiteral("dismiss")),
                          QStringLiteral("Failed to store the print job action: "));
            scope.close(true);
        };
        CustomAlertDialog::Fields frame;
        frame.title = dialogTitle(context, QStringLiteral("Incoming Print Job"));
        frame.content = content;
        frame.actions = {sessionCancelButton(context, cancel), sessionOkButton(context, submit)};
        frame.onSubmit = submit;
        frame.onCancel = cancel;
        return dialogFrame(std::move(frame), QStringLiteral("printerRequestDialog"));
    };
    if (!manager)
        co_return;
    // After this await only the state is used. Its context pointer turns null when the window is
    // gone, and respond() then does nothing, whereas the plain context reference could dangle.
    const QVariant result = co_await manager->show(builder);
    // Closed by another dialog of the session: the job is not lost, it goes to the printer
    // the dialog showed; unless the user's stored choice is to dismiss jobs.
    if (result.isNull() && !state->answered && state->storedAction != u"dismiss")
        state->respond();
}

// ---------------------------------------------------------------------------------------
// Screenshots

const QString kScreenshotType = QStringLiteral("custom-nook-nocancel-hasclose");
// The type and title feed both the dialog's content and its tag, so a change here also changes the
// tag by which the dialog is known.
const QString kScreenshotTitle = QStringLiteral("Take screenshot");

// The dots are added after translation, so the translated key is the plain "Save as". The button
// and the title of the file picker share this label.
QString saveAsLabel(WindowContext &context)
{
    return translate(context, QStringLiteral("Save as")) + QStringLiteral("...");
}

// Sends an action for the session's picture; an answer other than "" is shown.
QCoro::Task<> handleScreenshot(QPointer<FFI> ffi, QUuid sessionId, QString action)
{
    if (!ffi)
        co_return;
    // The actions used below are "0:" with a path to save, "1" to copy and "2" to discard. The
    // session may end during the await, so ffi is checked again before the answer is shown.
    const QString answer = co_await ffi->context().bind().sessionHandleScreenshot(sessionId, action);
    if (ffi && !answer.isEmpty())
        msgBox(sessionId, kScreenshotType + QStringLiteral("-error"), kScreenshotTitle, answer,
               QString(), ffi->dialogManager());
}

QCoro::Task<> saveScreenshot(QPointer<FFI> ffi, QUuid sessionId)
{
    if (!ffi)
        co_return;
    SaveFileRequest request;
    request.title = saveAsLabel(ffi->context());
    // The seconds since the epoch keep names of pictures saved at different seconds apart, as in
    // "screenshot_1700000000.png".
    request.suggestedName = QStringLiteral("screenshot_") +
                            QString::number(QDateTime::currentSecsSinceEpoch()) +
                            QStringLiteral(".png");
    request.extensions = {QStringLiteral("png")};
    const std::optional<QString> path = co_await pickSaveFile(ffi->context(), request);
    if (!ffi)
        co_return;
    // Leaving the file picker without a path discards the picture: the dialog is already closed by
    // then, so no later step here would release it.
    if (!path || path->isEmpty()) {
        co_await handleScreenshot(ffi, sessionId, QStringLiteral("2"));
        co_return;
    }
    // For the path /tmp/a.png the action is "0:/tmp/a.png".
    co_await handleScreenshot(ffi, sessionId, QStringLiteral("0:") + *path);
}

QCoro::Task<> openScreenshotDialog(QPointer<FFI> ffi, QUuid sessionId, int generation)
{
    if (!ffi)
        co_return;
    WindowContext &context = ffi->context();
    OverlayDialogManager &manager = ffi->dialogManager();
    // Closes the session's open dialogs first. An earlier screenshot dialog among them ends with a
    // null result, and the generation check at its end keeps it from discarding the new picture.
    manager.dismissAll();
    auto builder = [&context, ffi, sessionId](const DialogScope &scope) -> QWidget * {
        // Each button closes this dialog with a result first: only a dialog that another one
        // closed drops its picture by itself.
        auto act = [ffi, scope](std::function<void()> then) {
            return [ffi, scope, then] {
                // The order matters: if dismissAll() came first, it would close this dialog
                // without a result, and the coroutine would discard the picture that the button is
                // about to save or copy.
                scope.close(true);
                if (ffi)
                    ffi->dialogManager().dismissAll();
                then();
            };
        };
        // The file picker is opened from a timer that has ffi as its context object, so a session
        // destroyed before the next turn opens no picker.
        QPushButton *save = dialogButton(
            context, saveAsLabel(context), act([ffi, sessionId] {
                // On the next turn, once the dialog is gone.
                QTimer::singleShot(0, ffi.data(), [ffi, sessionId] {
                    startTask(saveScreenshot(ffi, sessionId),
                              QStringLiteral("Failed to save the screenshot: "));
                });
            }));
        save->setObjectName(QStringLiteral("Save as"));
        QPushButton *copy = dialogButton(context, QStringLiteral("Copy to clipboard"),
                                         act([ffi, sessionId] {
                                             startTask(handleScreenshot(ffi, sessionId,
                                                                        QStringLiteral("1")),
                                                       QStringLiteral("Failed to copy: "));
                                         }));
        copy->setObjectName(QStringLiteral("Copy to clipboard"));
        DialogButtonOptions outline;
        outline.isOutline = true;
        // Discards the picture itself, because the dialog was closed with a result and the end of
        // the coroutine therefore leaves the picture alone.
        QPushButton *cancel = dialogButton(context, QStringLiteral("Cancel"), act([ffi, sessionId] {
                                               startTask(handleScreenshot(ffi, sessionId,
                                                                          QStringLiteral("2")),
                                                         QStringLiteral("Failed to discard: "));
                                           }),
                                           outline);
        cancel->setObjectName(QStringLiteral("Cancel"));

        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        QWidget *message = msgboxContent(ffi->dialogManager(), kScreenshotType, kScreenshotTitle,
                                         QStringLiteral("screenshot-action-tip"));
        // The flag is added to those a label already has, so its other ways of interaction, such
        // as links, keep working.
        for (QLabel *label : message->findChildren<QLabel *>())
            label->setTextInteractionFlags(label->textInteractionFlags() |
                                           Qt::TextSelectableByMouse);
        column->addWidget(message);
        CustomAlertDialog::Fields frame;
        frame.content = content;
        frame.actions = {save, copy, cancel};
        return dialogFrame(std::move(frame), QStringLiteral("screenshotDialog"));
    };
    // If a dialog opened for generation 4 is replaced by one for generation 5, the model no longer
    // matches when the first one resumes, and no discard is sent for it.
    const QVariant result = co_await manager.show(builder, screenshotDialogTag(sessionId));
    // Closed by another dialog: the picture is dropped, unless a newer one replaced it.
    if (result.isNull() && ffi && ffi->ffiModel().screenshotGeneration() == generation)
        co_await handleScreenshot(ffi, sessionId, QStringLiteral("2"));
}

} // namespace

int printerListHeight(int printers)
{
    // Rows are 30 high, and room is kept for 3 to 8 of them: no printers give 90, 5 give 150 and
    // 20 give 240.
    return 30 * std::clamp(printers, 3, 8);
}

// Returns without waiting for the user. The guarded pointer made from ffi lets the coroutine
// notice when the session has gone.
void showPrinterRequestDialog(FFI &ffi, const QUuid &sessionId, int id, const QString &path)
{
    startTask(openPrinterRequest(&ffi, sessionId, id, path),
              QStringLiteral("Failed to show the print job: "));
}

// The last character of the message box tag is cut off, so the result differs from what
// msgBoxTag() returns for the same arguments. Code that looks for this dialog has to take the tag
// from here.
QString screenshotDialogTag(const QUuid &sessionId)
{
    return msgBoxTag(sessionId, kScreenshotType, kScreenshotTitle, kScreenshotTitle, QString())
        .chopped(1);
}

// The generation has to be the model's current one for this picture; with an older number, a
// dialog closed from elsewhere would not discard its picture.
void showScreenshotDialog(FFI &ffi, const QUuid &sessionId, int generation)
{
    startTask(openScreenshotDialog(&ffi, sessionId, generation),
              QStringLiteral("Failed to show the screenshot: "));
}

void takeScreenshot(FFI &ffi, int display)
{
    ffi.ffiModel().startScreenshotTimer();
    // A negative display is sent as 0; cast directly to an unsigned type, -1 would become a huge
    // index. The timer is started first, so it is already running when the core gets the request.
    startTask(ffi.context().bind().sessionTakeScreenshot(ffi.sessionId(), uint64_t(std::max(display, 0))),
              QStringLiteral("Failed to take a screenshot: "));
}

} // namespace kv
