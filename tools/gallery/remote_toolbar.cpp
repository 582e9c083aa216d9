// The session toolbar over a remote page: shown, collapsed to its handle, with a call
// waiting and a recording running for a phone peer; and its menus (control actions,
// display settings, keyboard, monitors, chat) drawn as the menu bodies they open.
#include "windows/remote/remote_toolbar.h"
#include "gallery.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/session/peer_info.h"
#include "models/session/session_status_models.h"
#include "models/session/shared_state.h"
#include "models/window/window_context.h"
#include "views/menus/popup_menu.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

using namespace kv;

namespace {

// A stand-in for the remote image under the toolbar.
class FakeRemote : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient runs from the top left to the bottom right corner and is made anew at each
    // paint, so it follows the widget's size.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(0x2b, 0x4c, 0x6f));
        gradient.setColorAt(1, QColor(0x6a, 0x8c, 0x5a));
        p.fillRect(rect(), gradient);
    }
};

// The tab's toolbar state, living as long as the view.
struct StateHolder : QObject {
    // The holder's Qt parent deletes the state together with the view; the toolbar is handed only
    // a reference to it.
    StateHolder(WindowContext &context, QObject *parent) : QObject(parent), state(context) {}
    ToolbarState state;
};

// A session that was never started, with the facts of a Windows peer of two displays.
FFI *peer(WindowContext &context, QObject *owner, const QString &platform = QStringLiteral("Windows"))
{
    // The session object belongs to the given owner and is deleted with it.
    auto *ffi = new FFI(context, std::nullopt, owner);
    // The shared states are registered under this session's id, so this comes before a toolbar is
    // made with the same id.
    initSharedStates(context.registry(), ffi->id());
    PeerInfo &pi = ffi->ffiModel().peerInfo();
    pi.platform = platform;
    pi.version = QStringLiteral("1.4.0");
    Display one;
    one.width = 1920;
    one.height = 1080;
    one.originalWidth = 1920;
    one.originalHeight = 1080;
    // The second display starts at x = 1920, exactly where the first one ends, so the two lie side
    // by side and span 1920 + 1280 = 3200 pixels. Its y and original size keep their defaults.
    Display two;
    two.x = 1920;
    two.width = 1280;
    two.height = 1024;
    pi.displays = QList<Display>{one, two};
    // Not derived from the list, so it has to be changed along with it.
    pi.displaysCount = 2;
    pi.isSupportMultiUiSession = true;
    pi.features.privacyMode = true;
    // The first resolution equals the size of the first display, so the current one is among the
    // choices.
    pi.resolutions = {Resolution{1920, 1080}, Resolution{1600, 900}, Resolution{1280, 720}};
    // A list of pairs, each with the implementation's key and the label for it. With one pair
    // there is only one implementation to offer.
    pi.platformAdditions.insert(
        QStringLiteral("supported_privacy_mode_impl"),
        QVariantList{QVariantList{QStringLiteral("privacy_mode_impl_mag"), QStringLiteral("Mag")}});
    // Covers the first display only, not the whole 3200 pixels.
    ffi->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    // Set after the facts above, so the peer info is marked as present only when it is filled in.
    pi.isSet = true;
    return ffi;
}

// Builds the page in a fixed order: session, then the optional adjustment, then the state, and the
// toolbar last. The adjustment can therefore change the facts before the toolbar's constructor
// sees them. The default is an empty function, which tests false and is skipped.
QWidget *toolbarPage(WindowContext &context, QWidget *parent, bool shown,
                     const std::function<void(FFI &)> &adjust = {})
{
    auto *page = new FakeRemote(parent);
    page->setMinimumSize(860, 150);
    FFI *ffi = peer(context, page);
    if (adjust)
        adjust(*ffi);
    ToolbarState *state = &(new StateHolder(context, page))->state;
    state->show = shown;
    // The pointer is not kept, because the page is the toolbar's parent and owns it.
    new RemoteToolbar(ffi->id(), *ffi, *state, {}, {}, page);
    return page;
}

// Build functions return a widget at once, while some menu functions return tasks. This runs such
// a task to its end in a nested event loop and hands back the result. The task is moved because it
// cannot be copied.
template <typename T> T wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Stacks a title and a menu body in one widget. The last stretch takes the spare height and keeps
// both at the top.
QWidget *menu(const QString &title, PopupMenuEntries entries, QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(title, column));
    layout->addWidget(new PopupMenu(std::move(entries), column));
    layout->addStretch();
    return column;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{QStringLiteral("remote_toolbar"), QSize(900, 190),
                           [](WindowContext &context, QWidget *parent) {
                               return toolbarPage(context, parent, true);
                           }}
         << gallery::Entry{QStringLiteral("remote_toolbar_collapsed"), QSize(900, 120),
                           [](WindowContext &context, QWidget *parent) {
                               return toolbarPage(context, parent, false);
                           }}
         << gallery::Entry{
                QStringLiteral("remote_toolbar_phone_call_recording"), QSize(900, 190),
                [](WindowContext &context, QWidget *parent) {
                    return toolbarPage(context, parent, true, [](FFI &ffi) {
                        // Replaces the "Windows" that peer() has filled in. The other facts, such
                        // as the two displays, stay as they were.
                        ffi.ffiModel().peerInfo().platform = QStringLiteral("Android");
                        ffi.chatModel().onVoiceCallWaiting();
                        ffi.recordingModel().updateStatus(true);
                    });
                }}
         << gallery::Entry{
                QStringLiteral("remote_toolbar_custom_scale"), QSize(420, 200),
                [](WindowContext &context, QWidget *parent) {
                    auto *view = new QWidget(parent);
                    auto *layout = new QVBoxLayout(view);
                    FFI *ffi = peer(context, view);
                    PopupMenuEntries entries;
                    // The inner function receives the parent for its widget when the menu is
                    // built. It captures the session pointer by value, and the session is owned by
                    // the view, not by this function.
                    entries << toolbarmenu::radio(*ffi, TRadioMenu{QStringLiteral("Scale custom"),
                                                                   QStringLiteral("custom"),
                                                                   QStringLiteral("custom"),
                                                                   [](std::optional<QString>) {}})
                            << toolbarmenu::custom(*ffi, [ffi](std::function<void()>, QWidget *p) {
                                   auto *controls = new CustomScaleControls(*ffi, {}, p);
                                   // Puts the slider at its middle for the picture. The debounced
                                   // action this may have set off is cancelled on the next line,
                                   // so no scale change follows later.
                                   controls->state().moveSlider(0.5);
                                   controls->state().debouncer().cancel();
                                   return controls;
                               })
                            << toolbarmenu::divider();
                    layout->addWidget(menu(QStringLiteral("Custom scale"), entries, view));
                    layout->addStretch();
                    return view;
                }}
         << gallery::Entry{
                QStringLiteral("remote_toolbar_menus"), QSize(1500, 900),
                [](WindowContext &context, QWidget *parent) {
                    auto *view = new QWidget(parent);
                    auto *layout = new QHBoxLayout(view);
                    auto *page = new FakeRemote(view);
                    // The toolbar needs a page to sit on but serves here only as the source of the
                    // entries. The page is in no layout, so if it were visible it would be drawn
                    // over or under the menus.
                    page->hide();
                    FFI *ffi = peer(context, view);
                    ToolbarState *state = &(new StateHolder(context, view))->state;
                    state->show = true;
                    auto *toolbar = new RemoteToolbar(ffi->id(), *ffi, *state, {}, {}, page);
                    // These entries are returned directly, as are those for monitors and chat.
                    // Display, keyboard and resolution entries come as tasks and go through
                    // wait().
                    layout->addWidget(
                        menu(QStringLiteral("Control Actions"), toolbar->controlMenuEntries(), view),
                        0, Qt::AlignTop);
                    layout->addWidget(menu(QStringLiteral("Display Settings"),
                                           wait(toolbar->displayMenuEntries()), view),
                                      0, Qt::AlignTop);
                    layout->addWidget(menu(QStringLiteral("Keyboard Settings"),
                                           wait(toolbar->keyboardMenuEntries()), view),
                                      0, Qt::AlignTop);
                    // Three menus share the last column, one below the other, which keeps the
                    // whole row to four columns within the entry's width of 1500.
                    auto *column = new QWidget(view);
                    auto *stack = new QVBoxLayout(column);
                    stack->setContentsMargins(0, 0, 0, 0);
                    stack->addWidget(menu(QStringLiteral("Select Monitor"),
                                          toolbar->monitorMenuEntries(), column));
                    stack->addWidget(
                        menu(QStringLiteral("Chat"), toolbar->chatMenuEntries(), column));
                    stack->addWidget(menu(QStringLiteral("Resolution"),
                                          wait(toolbar->resolutionEntries()), column));
                    stack->addStretch();
                    layout->addWidget(column, 0, Qt::AlignTop);
                    layout->addStretch();
                    return view;
                }};
}
