/*
 * Shows dialogs as child widgets over a window's content and lets coroutines wait for their
 * results. show() has showDialog() record the dialog under a tag, build its view inside a dimming
 * OverlayEntry and hand back a DialogCompleter, on which awaitDialog() suspends. A close from
 * within the view, by tag or of all dialogs at once ends in Dialog::complete(), which delivers the
 * result and removes the entry. m_dialogs and m_order must hold the same tags, so they change
 * together. The action bar's visibility flag and the opening of links stand apart from this path.
 */
#include "views/dialogs/overlay_dialog_manager.h"

#include "bridge/run_later.h"
#include "generated_bridge.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace kv {

namespace {

// Serves one coroutine per completer, as there is a single waiter slot. A dialog that is already
// done is not waited for, because complete() would no longer resume anyone.
struct DialogAwaiter {
    std::shared_ptr<DialogCompleter> completer;

    bool await_ready() const noexcept { return completer->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { completer->waiter = handle; }
    QVariant await_resume() const { return completer->result; }
};

// The completer comes by value, so the suspended coroutine shares its ownership. The null that
// showDialog() returns without a host becomes an exception kept in the task and thrown where the
// task is awaited.
QCoro::Task<QVariant> awaitDialog(std::shared_ptr<DialogCompleter> completer)
{
    if (!completer)
        throw std::runtime_error("[OverlayDialogManager] Failed to show dialog, _overlayState is "
                                 "null, call [setOverlayState] first");
    DialogAwaiter awaiter{completer};
    QVariant result = co_await awaiter;
    co_return result;
}

} // namespace

// The waiting caller resumes on a later turn, after the dialog has left the overlay (at the
// latest while the application goes, so that its coroutine always ends).
void DialogCompleter::complete(const QVariant &value)
{
    // The first result stands: a dismissal that follows a close neither changes it nor resumes the
    // caller again.
    if (done)
        return;
    done = true;
    result = value;
    // When nobody waits yet, storing the result is enough, since await_ready() then finds done
    // set.
    if (std::coroutine_handle<> handle = std::exchange(waiter, {}))
        runLater([handle] { handle.resume(); }, LaterTurn::ZeroTimer);
}

OverlayEntry::OverlayEntry(QWidget *overlay, MyTheme &theme) : QWidget(overlay), m_theme(theme)
{
    setObjectName(QStringLiteral("OverlayEntry"));
    setAttribute(Qt::WA_NoMousePropagation);
    setGeometry(overlay->rect());
    // A child widget does not follow its parent's size by itself, so the entry watches the
    // overlay's resize events to keep covering it.
    overlay->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    connect(&theme, &MyTheme::modeApplied, this, &OverlayEntry::applyTheme);
}

void OverlayEntry::setDialog(QWidget *dialog)
{
    m_dialog = dialog;
    // The cast relies on the QVBoxLayout installed by the constructor. AlignCenter keeps the
    // dialog at its own size instead of stretching it over the layer.
    static_cast<QVBoxLayout *>(layout())->addWidget(dialog, 0, Qt::AlignCenter);
    applyTheme();
}

// Runs when the dialog is set and again after a theme change. For a view that is not a
// CustomAlertDialog the cast gives null, and only the layer is repainted.
void OverlayEntry::applyTheme()
{
    const ThemeData &theme = m_theme.data();
    if (auto *frame = qobject_cast<CustomAlertDialog *>(m_dialog.data()))
        frame->setColors(theme.dialogBackground, theme.dialogBorder);
    update();
}

QColor OverlayEntry::dimColor() const
{
    // Alpha 0x73 is 115 of 255, about 45 % black; 0x1F is 31 of 255, about 12 %.
    return QColor(0, 0, 0, m_theme.isDark() ? 0x73 : 0x1F);
}

bool OverlayEntry::eventFilter(QObject *watched, QEvent *event)
{
    // The overlay already has its new size when this event arrives. The event is then passed on,
    // so the overlay still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void OverlayEntry::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), dimColor());
}

// A click on the dimming layer closes nothing; it only keeps the click from the content.
void OverlayEntry::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void OverlayDialogManager::Dialog::complete(const QVariant &result)
{
    // An exception from the completer is logged and goes no further, so that the entry below still
    // leaves the screen.
    try {
        completer->complete(result);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Dialog complete catch error: ") +
                   QString::fromLocal8Bit(e.what()));
    }
    if (OverlayEntry *shown = entry.data()) {
        // Clearing the pointer makes a second call skip this block. deleteLater() lets a button
        // inside the entry finish the click handler that closed the dialog.
        entry.clear();
        shown->hide();
        shown->deleteLater();
    }
}

OverlayDialogManager::OverlayDialogManager(WindowContext &context, QObject *parent)
    : QObject(parent), m_context(context), m_overlayState(std::make_shared<OverlayKeyState>())
{}

// Callers still waiting for a dialog of a manager that goes get a null result.
OverlayDialogManager::~OverlayDialogManager()
{
    dismissAll();
}

QWidget *OverlayDialogManager::overlay() const
{
    if (QWidget *overlay = m_overlayState ? m_overlayState->overlay() : nullptr)
        return overlay;
    return m_context.rootWidget();
}

// Only dialogs shown from now on use the new state; those on screen stay in the host they were
// created in.
void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> state)
{
    m_overlayState = std::move(state);
}

QCoro::Task<QVariant> OverlayDialogManager::show(DialogBuilder builder, std::optional<QString> tag)
{
    return awaitDialog(showDialog(std::move(builder), std::move(tag)));
}

std::shared_ptr<DialogCompleter> OverlayDialogManager::showDialog(DialogBuilder builder,
                                                                  std::optional<QString> tag)
{
    QWidget *host = overlay();
    // Leaves before any tag is touched, so a failed show dismisses no other dialog.
    if (!host)
        return nullptr;
    const QString dialogTag = tag.value_or(QString::number(m_tagCounter));
    if (!tag)
        ++m_tagCounter;

    // A tag names one dialog: the older dialog under a repeated tag goes first (its caller
    // gets null), so that no dialog stays on screen out of the manager's reach.
    dismissByTag(dialogTag);
    auto dialog = std::make_shared<Dialog>();
    dialog->completer = std::make_shared<DialogCompleter>();
    m_order.append(dialogTag);
    m_dialogs[dialogTag] = dialog;

    auto *entry = new OverlayEntry(host, m_context.theme());
    dialog->entry = entry;
    QPointer<OverlayDialogManager> self(this);
    std::weak_ptr<Dialog> weak = dialog;
    DialogScope scope;
    scope.context = host;
    // Holds the dialog weakly and checks its entry, so a call after the close does nothing.
    scope.setState = [weak] {
        const auto shown = weak.lock();
        QWidget *view = shown && shown->entry ? shown->entry->dialog() : nullptr;
        if (auto *frame = qobject_cast<CustomAlertDialog *>(view))
            frame->rebuild();
        if (view)
            view->update();
    };
    // A close takes away only its own dialog's entry (never a newer one's under the tag).
    scope.close = [self, shown = dialog, dialogTag](const QVariant &result) {
        bool own = false;
        if (self) {
            auto it = self->m_dialogs.find(dialogTag);
            // Example: dialog B replaced A under tag "x". A late close of A finds B here, so own
            // stays false, B's records remain, and completing A again has no effect.
            own = it != self->m_dialogs.end() && it->second == shown;
            if (own) {
                self->m_dialogs.erase(it);
                self->m_order.removeOne(dialogTag);
            }
        }
        shown->complete(result);
        if (self && own)
            self->removeInterceptor(dialogTag);
    };
    if (QWidget *view = builder(scope))
        entry->setDialog(view);
    entry->show();
    entry->raise();
    m_backInterceptors.append(dialogTag);
    return dialog->completer;
}

void OverlayDialogManager::removeInterceptor(const QString &tag)
{
    m_backInterceptors.removeOne(tag);
}

void OverlayDialogManager::dismissAll()
{
    // Both containers are emptied before the first dialog is completed, so a dialog added
    // meanwhile goes into the fresh ones and is not dismissed by this loop.
    const QStringList order = std::exchange(m_order, {});
    auto dialogs = std::exchange(m_dialogs, {});
    for (const QString &tag : order) {
        // Needs an entry in dialogs for each tag in order; a missing one would be inserted as a
        // null pointer and dereferenced.
        dialogs[tag]->complete(QVariant());
        removeInterceptor(tag);
    }
}

void OverlayDialogManager::dismissByTag(const QString &tag)
{
    auto it = m_dialogs.find(tag);
    if (it != m_dialogs.end()) {
        // This copy keeps the Dialog alive after erase() destroys the map's own pointer.
        const std::shared_ptr<Dialog> dialog = it->second;
        m_dialogs.erase(it);
        m_order.removeOne(tag);
        dialog->complete(QVariant());
    }
    removeInterceptor(tag);
}

bool OverlayDialogManager::existing(const QString &tag) const
{
    return m_dialogs.count(tag) != 0;
}

QStringList OverlayDialogManager::tags() const
{
    return m_order;
}

QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel)
{
    // The tag is fixed here because it must be returned while the dialog is still open. The
    // counter is shared with showDialog(): if this takes "3", the next automatic tag is "4".
    const QString tag = QString::number(m_tagCounter++);
    QPointer<OverlayDialogManager> self(this);
    WindowContext &context = m_context;
    auto cancel = [self, onCancel] {
        // Dismissing comes before onCancel, so a dialog that onCancel opens is not swept away with
        // the others.
        if (self)
            self->dismissAll();
        if (onCancel)
            onCancel();
    };
    startTask(show(
                  [&context, text, cancel](const DialogScope &) -> QWidget * {
                      // The frame sets its content's size limits (at most 500 wide): the column's
                      // own limit of 240 sits on a box inside it.
                      auto *content = new QWidget;
                      auto *outer = new QVBoxLayout(content);
                      outer->setContentsMargins(0, 0, 0, 0);
                      auto *box = new QWidget(content);
                      box->setMaximumWidth(240);
                      outer->addWidget(box, 0, Qt::AlignHCenter);
                      auto *column = new QVBoxLayout(box);
                      column->setContentsMargins(0, 0, 0, 0);
                      column->setSpacing(0);
                      column->addSpacing(30);
                      column->addWidget(new CircularProgressIndicator, 0, Qt::AlignHCenter);
                      column->addSpacing(20);
                      // The callers' texts are translated already.
                      auto *label = new QLabel(text);
                      label->setObjectName(QStringLiteral("loadingText"));
                      label->setAlignment(Qt::AlignCenter);
                      label->setWordWrap(true);
                      setTextRole(label, TextRole::messageBody);
                      column->addWidget(label);
                      column->addSpacing(20);
                      DialogButtonOptions outline;
                      outline.isOutline = true;
                      column->addWidget(
                          dialogButton(context, QStringLiteral("Cancel"), cancel, outline), 0,
                          Qt::AlignHCenter);
                      CustomAlertDialog::Fields fields;
                      fields.content = content;
                      // The same function as the Cancel button's, so both ways of cancelling have
                      // the same effect.
                      fields.onCancel = cancel;
                      return new CustomAlertDialog(std::move(fields));
                  },
                  tag),
              QStringLiteral("dialog: "));
    return tag;
}

void OverlayDialogManager::loadMobileActionsOverlayVisible()
{
    QString stored;
    if (m_context.hasBind()) {
        try {
            stored = localQueltOption(m_context, QStringLiteral("showMobileActions"));
        } catch (const std::exception &) {
            stored.clear(); // an unreadable option counts as unset
        }
    }
    // Only a stored "N" hides the bar; an unset option, a failed read or a context without a bind
    // leaves the text empty and gives true.
    mobileActionsOverlayVisible = stored != u"N";
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store)
{
    if (store && m_context.hasBind()) {
        const QString value = visible ? QStringLiteral("Y") : QStringLiteral("N");
        // The write is started without waiting for it, and the property below changes at once
        // whatever its outcome. With store false only the property changes.
        startTask(m_context.bind().setLocalQueltOption(QStringLiteral("showMobileActions"), value),
                  QStringLiteral("setLocalQueltOption: "));
    }
    mobileActionsOverlayVisible = visible;
}

// The manager holds no action-bar entry of its own: nothing to take away.
void OverlayDialogManager::hideMobileActionsOverlay(bool store)
{
    Q_UNUSED(store);
}

void OverlayDialogManager::openUrl(const QUrl &url) const
{
    if (m_urlOpener)
        m_urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace kv
