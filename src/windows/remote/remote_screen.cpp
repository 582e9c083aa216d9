/*
 * Builds the content of a remote-control or camera window. Both public constructors end in the
 * protected one, whose camera flag picks the object name and the class of the tab page. The input
 * hooks, the toolbar hook and the input source are set up before the tab page is made, because
 * that page can open its first tab while it is being built.
 */
#include "windows/remote/remote_screen.h"

#include "generated_bridge.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "windows/remote/remote_page_input.h"
#include "windows/remote/remote_tab_page.h"
#include "windows/remote/remote_toolbar.h"
#include "windows/shared/tab_controller.h"

#include <QVBoxLayout>

namespace kv {

DesktopRemoteScreen::DesktopRemoteScreen(WindowContext &context, const QJsonObject &params,
                                         QWidget *parent)
    : DesktopRemoteScreen(context, params, false, parent)
{}

DesktopViewCameraScreen::DesktopViewCameraScreen(WindowContext &context,
                                                 const QJsonObject &params, QWidget *parent)
    : DesktopRemoteScreen(context, params, true, parent)
{}

DesktopRemoteScreen::DesktopRemoteScreen(WindowContext &context, const QJsonObject &params,
                                         bool camera, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(camera ? QStringLiteral("desktopViewCameraScreen")
                         : QStringLiteral("desktopRemoteScreen"));
    installTouchInput(context);
    installRemoteToolbar(context);
    if (context.hasBind()) {
        try {
            // A failure here is dropped, so the window still opens; the input source is read back
            // either way.
            context.bind().mainInitInputSource();
        } catch (const std::exception &) {
        }
        context.stateGlobal().getInputSource(true);
    }
    QJsonObject arguments = params;
    // The tab page takes its window id from these arguments; an id given by the caller wins.
    if (!arguments.contains(QStringLiteral("windowId")))
        arguments.insert(QStringLiteral("windowId"), context.windowId());
    m_tabPage = camera ? new ViewCameraTabPage(context, arguments, this)
                       : new ConnectionTabPage(context, arguments, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabPage);
}

} // namespace kv
