// The remote-control window with a simulated peer's screen in its tab, the connection icon in
// the tab's label and the quality monitor over the image.
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/widgets/tab_controller.h"
#include "gallery.h"
#include "generated_bridge.h"
#include "models/image_model.h"
#include "models/model.h"
#include "models/session_status_models.h"
#include "window_context.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>

using namespace kv;

namespace {

// Lets the session run until its first frame and quality figures are shown.
void waitForSession(WindowContext &context)
{
    DesktopTabController *controller = findTabController(context);
    auto *page = controller ? qobject_cast<RemotePage *>(controller->widget("123456789")) : nullptr;
    if (!page)
        return;
    QDeadlineTimer deadline(8000);
    bool toggled = false;
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        FFI &ffi = page->ffi();
        if (!toggled && ffi.ffiModel().peerInfo().isSet.value()) {
            toggled = true;
            const QString monitor = QStringLiteral("show-quality-monitor");
            if (!context.bind().sessionGetToggleOptionSync(ffi.sessionId(), monitor))
                QCoro::waitFor(context.bind().sessionToggleOption(ffi.sessionId(), monitor));
            QCoro::waitFor(ffi.qualityMonitorModel().checkShowQualityMonitor(ffi.sessionId()));
        }
        if (ffi.imageModel().hasImage() && ffi.qualityMonitorModel().data().fps)
            return;
    }
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"remote-window", QSize(960, 600),
                           [](WindowContext &c, QWidget *p) -> QWidget * {
                               const QJsonObject params{{"id", "123456789"}, {"windowId", 0}};
                               return new ConnectionTabPage(c, params, p);
                           },
                           [](WindowContext &c, QWidget *) { waitForSession(c); }};
}
