// The window behaviour of DesktopTab: window events, the double click and the drag on the
// bar, the close flow, and the confirmation before several tabs close at once.
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/multi_window_host.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "windows/shared/tab_bar.h"

#include <QCheckBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace kv {

namespace {

// The window a title bar drives: a main-kind window's own manager, else the session
// window's through the multi-window facility.
WindowManager *windowOf(WindowContext &context, bool isMainWindow)
{
    // Either lookup can come back empty (a main-kind context may have no manager at this moment),
    // so the result is a pointer and the callers below test it before use.
    if (isMainWindow)
        return context.hasWindowManager() ? &context.windowManager() : nullptr;
    return MultiWindowHost::instance().window(context.windowId());
}

// The time of the last click on any bar of the window.
struct LastBarClick {
    // Zero means no click yet: measured with the wall clock, the first click is then far more than
    // a double-click interval away and counts as a single one.
    qint64 ms = 0;
};

// A warning sign in the accent red.
class WarningIcon : public QWidget {
public:
    // The size is fixed because paintEvent draws with absolute coordinates made for a 28 by 28
    // square.
    explicit WarningIcon(QWidget *parent) : QWidget(parent) { setFixedSize(28, 28); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath sign;
        sign.moveTo(14, 3);
        sign.lineTo(26, 25);
        sign.lineTo(2, 25);
        sign.closeSubpath();
        painter.fillPath(sign, QColor(0xFFFF5252));
        // The round cap is what gives the single point below the stroke a visible body: it becomes
        // a dot as wide as the pen, 2.5.
        painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(14, 11), QPointF(14, 18));
        painter.drawPoint(QPointF(14, 22));
    }
};

} // namespace

void setMovable(WindowContext &context, bool isMainWindow)
{
    if (WindowManager *window = windowOf(context, isMainWindow))
        window->setMovable(false);
}

void startDragging(WindowContext &context, bool isMainWindow)
{
    if (WindowManager *window = windowOf(context, isMainWindow))
        window->startDragging();
}

// The result is the state after the toggle, true after a maximize and false after a restore. It is
// also false when there is no window, so false does not prove that something changed.
QCoro::Task<bool> toggleMaximize(WindowContext &context, bool isMainWindow)
{
    WindowManager *window = windowOf(context, isMainWindow);
    if (!window)
        co_return false;
    if (window->isMaximized()) {
        window->unmaximize();
        co_return false;
    }
    window->maximize();
    co_return true;
}

// Shows the question and waits for the answer. The result is true just when the dialog was closed
// with true, which submit does; cancel closes it with an invalid value, which reads as false. The
// context is kept as a plain pointer in the callbacks, so it must outlive the dialog.
QCoro::Task<bool> closeConfirmDialog(WindowContext &context)
{
    // Shared by the check box and the submit step, both of which run after the builder has
    // returned. It starts as true, so the box opens checked.
    auto confirm = std::make_shared<bool>(true);
    WindowContext *ctx = &context;
    // The builder and the task are made before the wait: no temporaries in the co_await.
    DialogBuilder builder = [ctx, confirm](const DialogScope &scope) -> QWidget * {
        // Copied out of the scope because the buttons call it later, when the builder's reference
        // parameter can no longer be relied on.
        std::function<void(const QVariant &)> close = scope.close;
        auto submit = [ctx, confirm, close] {
            const QString key = QStringLiteral("enable-confirm-closing-tabs");
            // The user chose to close: a choice that cannot be stored is logged and the
            // tabs close all the same.
            startTask(
                [](WindowContext *ctx, QString key, QString value,
                   std::function<void(const QVariant &)> close) -> QCoro::Task<> {
                    // The guard closes the dialog with true however the coroutine ends, so a
                    // failed store cannot leave the dialog open. The lambda captures nothing and
                    // gets its values as parameters: a coroutine copies its parameters into its
                    // own frame, while captures would die with the temporary lambda at the first
                    // suspension.
                    auto closing = qScopeGuard([close] { close(true); });
                    co_await ctx->bind().mainSetLocalOption(key, value);
                }(ctx, key, bool2option(*ctx, key, *confirm), close),
                QStringLiteral("Failed to store the close confirmation: "));
        };
        auto cancel = [close] { close(QVariant()); };

        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->setSpacing(10);
        titleRow->addWidget(new WarningIcon(title));
        titleRow->addWidget(new QLabel(translate(*ctx, QStringLiteral("Warning")), title));
        titleRow->addStretch(1);

        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto *question =
            new QLabel(translate(*ctx, QStringLiteral("Disconnect all devices?")), content);
        question->setObjectName(QStringLiteral("closeConfirmText"));
        column->addWidget(question, 0, Qt::AlignLeft);
        auto *box = new QCheckBox(
            translate(*ctx, QStringLiteral("Confirm before closing multiple tabs")), content);
        box->setObjectName(QStringLiteral("closeConfirmBox"));
        box->setChecked(*confirm);
        std::function<void()> setState = scope.setState;
        // A toggle changes the shared value alone; it reaches the stored option when the user
        // submits, so cancelling drops it.
        QObject::connect(box, &QCheckBox::toggled, box, [confirm, setState](bool on) {
            *confirm = on;
            if (setState)
                setState();
        });
        column->addWidget(box, 0, Qt::AlignLeft);

        DialogButtonOptions outline;
        outline.isOutline = true;
        QPushButton *cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, outline);
        cancelButton->setObjectName(QStringLiteral("cancel"));
        QPushButton *okButton = dialogButton(*ctx, QStringLiteral("OK"), submit);
        okButton->setObjectName(QStringLiteral("ok"));

        CustomAlertDialog::Fields fields;
        fields.title = title;
        fields.content = content;
        fields.actions = {cancelButton, okButton};
        fields.contentBoxConstraints = BoxConstraints{0, 500, 0, QWIDGETSIZE_MAX};
        fields.onSubmit = submit;
        fields.onCancel = cancel;
        return new CustomAlertDialog(std::move(fields));
    };
    QCoro::Task<QVariant> shown = context.globalFfi().dialogManager().show(std::move(builder));
    const QVariant result = co_await std::move(shown);
    // An invalid value (cancelled) must give false, hence the test before the conversion.
    co_return result.isValid() && result.toBool();
}

// --- DesktopTab's window behaviour ---

bool DesktopTab::doubleClickAttached() const
{
    // Decides whether a double click on the bar is to maximize the window. A bar without the
    // maximize control says no at once, before the bridge is asked for anything.
    if (!m_options.showMaximize)
        return false;
    if (!m_context.hasBind())
        return true;
    // Asked on a press: a flag that cannot be read attaches nothing.
    WindowContext &context = m_context;
    const std::optional<bool> incoming =
        readForUserAction(QStringLiteral("Failed to read the window's kind: "),
                          [&context] { return context.bind().isIncomingOnly(); });
    // An unreadable flag gives false. An incoming-only window refuses just on its home page: with
    // the flag true and another tab selected the answer is true, and with the flag false the
    // selected tab is not looked at.
    return incoming && !(*incoming && isInHomePage(m_context));
}

// Finds double clicks by the time between two clicks. The last time lives in the window's registry
// and not in this object, so clicks on two bars of the same window are measured against each
// other.
QCoro::Task<> DesktopTab::onBarClick()
{
    const qint64 now = clickClock ? clickClock() : QDateTime::currentMSecsSinceEpoch();
    SharedRegistry &registry = m_context.registry();
    LastBarClick *last = registry.find<LastBarClick>();
    if (!last)
        last = &registry.put(std::make_shared<LastBarClick>(), {}, true);
    const qint64 diff = now - last->ms;
    // Stored for every click, also one that completes a pair. With an interval of 500, clicks at
    // 1000, 1300 and 1600 give differences of 300 twice, so the third click toggles the window
    // back.
    last->ms = now;
    const int interval = doubleClickTime(m_context);
    if (diff >= interval)
        co_return;
    // The bar may be destroyed while the toggle is awaited, so the members are touched again only
    // after this pointer has been tested.
    QPointer<DesktopTab> self(this);
    const bool maximized = co_await toggleMaximize(m_context, isMainWindow());
    if (!self)
        co_return;
    m_context.stateGlobal().setMaximized(maximized);
}

void DesktopTab::installWindowHooks()
{
    QWidget *root = m_context.rootWidget();
    // Only the bar of the window's own content listens to the window.
    if (!root || !(root == this || root->isAncestorOf(this)))
        return;
    // From here on eventFilter sees the root's events; Qt drops the filter by itself when this
    // object is destroyed.
    root->installEventFilter(this);
    if (WindowManager *window = windowOf(m_context, isMainWindow())) {
        QPointer<DesktopTab> self(this);
        // The window keeps this handler beyond the life of the bar, so it holds a guarded pointer.
        // Assigning it replaces a handler set before.
        window->onCloseRequested = [self] {
            if (self)
                startTask(self->onWindowClose(), QStringLiteral("onWindowClose: "));
        };
    }
    // The timer has this object as its context, so a bar that goes within the half second is not
    // called.
    QTimer::singleShot(500, this, &DesktopTab::checkMaximized);
}

void DesktopTab::checkMaximized()
{
    WindowManager *window = windowOf(m_context, isMainWindow());
    if (!window)
        return;
    const bool maximized = window->isMaximized();
    if (!isMainWindow())
        debugPrint(QStringLiteral("isMaximized ") +
                   (maximized ? QStringLiteral("true") : QStringLiteral("false")));
    // Equal states end here, which spares a rebuild of the bar when nothing changed.
    if (maximized == m_context.stateGlobal().maximized.value())
        return;
    // The change is put off to the next pass of the event loop, and the bar is rebuilt after the
    // shared state is set so that it can draw the new state.
    QTimer::singleShot(0, this, [this, maximized] {
        m_context.stateGlobal().setMaximized(maximized);
        rebuildBar();
    });
}

bool DesktopTab::eventFilter(QObject *watched, QEvent *event)
{
    // The divider is painted here on its behalf; returning true keeps the event from the divider's
    // own paint handler.
    if (event->type() == QEvent::Paint && watched->objectName() == u"tabBarDivider") {
        auto *divider = static_cast<QWidget *>(watched);
        QPainter painter(divider);
        painter.fillRect(divider->rect(), theme().dividerColor);
        return true;
    }
    // Qt sends this event both when a window gains and when it loses activation, so the window
    // itself is asked which of the two happened. The event is not consumed and goes on to the base
    // class.
    if (watched == m_context.rootWidget() && event->type() == QEvent::ActivationChange) {
        if (static_cast<QWidget *>(watched)->isActiveWindow())
            onWindowFocus();
        else
            onWindowBlur();
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopTab::onWindowFocus()
{
    m_context.stateGlobal().isFocused = true;
}

void DesktopTab::onWindowBlur()
{
    m_context.stateGlobal().isFocused = false;
}

// The main window is saved without an id. Another window needs both its launch type and its launch
// id; when either is unset, nothing is saved.
QCoro::Task<> DesktopTab::saveFrame(bool flush)
{
    if (tabType() == DesktopTabType::main) {
        co_await saveWindowPosition(m_context, WindowType::Main, std::nullopt, flush);
    } else if (m_context.launchWindowType && m_context.launchWindowId) {
        co_await saveWindowPosition(m_context, *m_context.launchWindowType,
                                    *m_context.launchWindowId, flush);
    }
}

// The close flow: save the frame, then hide the window, leaving full screen first when needed.
// Main windows end in a plain hide; session windows may ask the user first and end in
// notMainWindowClose. Each wait is followed by a test of self, because the bar can go during it.
QCoro::Task<> DesktopTab::onWindowClose()
{
    QPointer<DesktopTab> self(this);
    // Saved before full screen is left or the window hidden, so the frame stored is the one the
    // user saw. It is stored even when the user then declines to close.
    co_await saveFrame(true);
    if (!self)
        co_return;
    WindowContext &context = m_context;
    if (isMainWindow()) {
        if (context.multiWindowManager().activeWindows().contains(kMainWindowId)) {
            co_await context.multiWindowManager().unregisterActiveWindow(kMainWindowId);
            if (!self)
                co_return;
        }
        WindowManager *window = windowOf(context, true);
        if (!window)
            co_return;
        // Looks the window up again instead of keeping the pointer, since it may run later from
        // the poll timer.
        auto mainWindowClose = [self]() -> QCoro::Task<> {
            if (self)
                if (WindowManager *w = windowOf(self->m_context, true))
                    w->hide();
            co_return;
        };
        if (window->isFullScreen()) {
            window->setFullScreen(false);
            macOSWindowClose(
                [self]() -> QCoro::Task<bool> {
                    WindowManager *w = self ? windowOf(self->m_context, true) : nullptr;
                    co_return w && w->isFullScreen();
                },
                mainWindowClose);
        } else {
            co_await mainWindowClose();
        }
        co_return;
    }

    if (m_options.onWindowCloseButton) {
        const std::optional<bool> goOn = co_await m_options.onWindowCloseButton();
        // An explicit false alone stops the close; no answer and true both go on.
        if (!self || (goOn && !*goOn))
            co_return;
    }
    WindowManager *window = windowOf(context, false);
    if (window && window->isFullScreen()) {
        window->setFullScreen(false);
        // The shared state is told as well, since the poll below asks just the platform window.
        context.stateGlobal().setFullscreen(false, false);
        macOSWindowClose(
            [self]() -> QCoro::Task<bool> {
                WindowManager *w = self ? windowOf(self->m_context, false) : nullptr;
                co_return w && w->isFullScreen();
            },
            [self]() -> QCoro::Task<> {
                if (self)
                    co_await self->notMainWindowClose();
            });
    } else {
        co_await notMainWindowClose();
    }
}

// Empties the tabs first, then hides the window, and last tells the main window which window id
// was hidden. The window is hidden here, not destroyed.
QCoro::Task<> DesktopTab::notMainWindowClose()
{
    QPointer<DesktopTab> self(this);
    if (m_controller && m_controller->length() > 0) {
        debugPrint(QStringLiteral("close not empty multiwindow from taskbar"));
        m_controller->clear();
    }
    const int id = m_context.windowId();
    if (WindowManager *window = windowOf(m_context, false))
        window->hide();
    const QString method = QStringLiteral("hide");
    QVariantMap argument;
    argument.insert(QStringLiteral("id"), id);
    co_await MultiWindowHost::instance().invokeMethod(kMainWindowId, method, argument, id);
}

// Polls check until the window has left full screen, then runs finalStep once after a further
// delay. The poll limit guarantees an end: the first poll whose number exceeds kClosePollLimit
// goes on even if the window still reports full screen.
void DesktopTab::macOSWindowClose(std::function<QCoro::Task<bool>()> check,
                                  std::function<QCoro::Task<>()> finalStep)
{
    m_closePollCount = 0;
    // A poll left from an earlier close request is dropped, so the shared counter serves one
    // timer.
    if (m_closePoll)
        m_closePoll->deleteLater();
    m_closePoll = new QTimer(this);
    m_closePoll->setInterval(kClosePollMs);
    // Checks are asynchronous, so a second one can start before the first has answered; this flag
    // lets the first to succeed win and the others return.
    auto finished = std::make_shared<bool>(false);
    QPointer<DesktopTab> self(this);
    QObject::connect(m_closePoll, &QTimer::timeout, this, [self, check, finalStep, finished] {
        ++self->m_closePollCount;
        const int count = self->m_closePollCount;
        startTask(
            [](QPointer<DesktopTab> self, std::function<QCoro::Task<bool>()> check,
               std::function<QCoro::Task<>()> finalStep, std::shared_ptr<bool> finished,
               int count) -> QCoro::Task<> {
                const bool stillFull = co_await check();
                if (!self || *finished || (stillFull && count <= kClosePollLimit))
                    co_return;
                // The final step runs once, 700 ms after the window left full screen (or the
                // polls gave up).
                *finished = true;
                if (self->m_closePoll) {
                    self->m_closePoll->stop();
                    self->m_closePoll->deleteLater();
                    self->m_closePoll = nullptr;
                }
                // With self as the timer's context, the final step is dropped if the bar is
                // destroyed during the delay.
                QTimer::singleShot(kCloseAfterFullscreenMs, self, [finalStep] {
                    startTask(finalStep(), QStringLiteral("Failed to close the window: "));
                });
            }(self, check, finalStep, finished, count),
            QStringLiteral("Failed to check the full screen before closing: "));
    });
    m_closePoll->start();
}

} // namespace kv
