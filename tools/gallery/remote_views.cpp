// The remote-control window with a simulated peer's screen in its tab, the connection icon in
// the tab's label and the quality monitor over the image.
#include "gallery.h"
#include "generated_bridge.h"
#include "models/session/chat_model.h"
#include "models/session/image_model.h"
#include "models/session/model.h"
#include "models/session/session_status_models.h"
#include "models/window/window_context.h"
#include "views/session/overlay.h"
#include "windows/remote/remote_overlays.h"
#include "windows/remote/remote_page.h"
#include "windows/remote/remote_tab_page.h"
#include "windows/shared/tab_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>

using namespace kv;

namespace gallery {

// Builds the gallery entries that need a running session with the peer 123456789, and holds the
// wait that brings the session up. An entry's first function builds the widget, and its second,
// where there is one, takes the finished view to the state worth showing. waitForSession finds the
// peer's page through the tab controller and turns the event loop until an image is there and, on
// request, the quality monitor has a frame rate. The chat entry runs this wait before it fills the
// page's chat model.
void waitForSession(WindowContext &context, bool qualityMonitor)
{
    DesktopTabController *controller = findTabController(context);
    auto *page = controller ? qobject_cast<RemotePage *>(controller->widget("123456789")) : nullptr;
    // Without a tab controller or a page under this key there is nothing to wait for, so the
    // function returns at once.
    if (!page)
        return;
    // The loop gives up after 8000 ms, so an image that does not come cannot keep it turning.
    QDeadlineTimer deadline(8000);
    bool toggled = false;
    while (!deadline.hasExpired()) {
        // This function holds its thread, so it has to run the pending events itself; the 10 ms
        // limit brings it back to the deadline and the models.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FFI &ffi = page->ffi();
        if (!qualityMonitor && ffi.imageModel().hasImage())
            return;
        // The option can be set once the peer info is there, and the flag keeps later turns from
        // repeating the step.
        if (!toggled && ffi.ffiModel().peerInfo().isSet.value()) {
            toggled = true;
            const QString monitor = QStringLiteral("show-quality-monitor");
            // The call flips the option, so its state is read first: a monitor that is already on
            // would otherwise be switched off.
            if (!context.bind().sessionGetToggleOptionSync(ffi.sessionId(), monitor))
                QCoro::waitFor(context.bind().sessionToggleOption(ffi.sessionId(), monitor));
            QCoro::waitFor(ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId()));
        }
        // With the monitor wanted, the image alone is not enough: a frame rate that tests false
        // keeps the loop turning until the deadline.
        if (ffi.imageModel().hasImage() && ffi.qualityMonitorModel().data().fps)
            return;
    }
}

} // namespace gallery

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"remote-window", QSize(960, 600),
                           [](WindowContext &c, QWidget *p) -> QWidget * {
                               // The id is also the key under which waitForSession looks for the
                               // page, so the two must change together.
                               const QJsonObject params{{"id", "123456789"}, {"windowId", 0}};
                               return new ConnectionTabPage(c, params, p);
                           },
                           [](WindowContext &c, QWidget *) { gallery::waitForSession(c, true); }};
}

KV_GALLERY_ENTRIES(list)
{
    // The floating chat window over a remote page's image, opened as the toolbar opens it,
    // with a line from the peer.
    list << gallery::Entry{
        "remote-chat-window", QSize(960, 600),
        [](WindowContext &c, QWidget *p) -> QWidget * {
            const QJsonObject params{{"id", "123456789"}, {"windowId", 0}};
            return new ConnectionTabPage(c, params, p);
        },
        [](WindowContext &c, QWidget *) {
            gallery::waitForSession(c, true);
            DesktopTabController *controller = findTabController(c);
            auto *page =
                qobject_cast<RemotePage *>(controller->widget(QStringLiteral("123456789")));
            ChatModel &chat = page->ffi().chatModel();
            // One key serves both calls, so the peer's line goes into the conversation that was
            // made current.
            const MessageKey key{QStringLiteral("123456789"), ChatModel::clientModeID};
            chat.changeCurrentKey(key);
            chat.insertMessage(
                key, ChatMessage{ChatUser{key.peerId, gallery::outside(QStringLiteral("ann"))},
                                 QDateTime(QDate(2026, 3, 14), QTime(9, 5)),
                                 gallery::outside(QStringLiteral("Hello from the peer"))});
            chat.sendText(QStringLiteral("Hi! Looking now."));
            chat.toggleChatOverlay(QPointF(40, 80));
        }};
    // An Android peer's navigation bar at the scale of a half-size image (s = 1.0).
    list << gallery::Entry{"remote-mobile-actions", QSize(360, 140),
                           [](WindowContext &c, QWidget *p) -> QWidget * {
                               auto *view = new QWidget(p);
                               view->setAutoFillBackground(true);
                               QPalette palette = view->palette();
                               palette.setColor(QPalette::Window, QColor(0x40, 0x40, 0x48));
                               view->setPalette(palette);
                               DraggableKeyPosition &position =
                                   DraggablePositions::of(c).mobile;
                               // Set before the bar is built on it, so the bar starts inside the
                               // 360 by 140 view.
                               position.update(QPointF(70, 40));
                               new DraggableMobileActions(position, 1.0, {}, {}, {}, {}, view);
                               return view;
                           }};
}
