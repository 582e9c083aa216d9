#include "desktop/pages/placeholder_page.h"

#include "app.h"
#include "common/shared_state.h"
#include "generated_bridge.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/state_model.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kv {

TitledPage::TitledPage(WindowContext &context, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(translate(context, title), this);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(label);
}

DesktopTabPage::DesktopTabPage(WindowContext &context, QWidget *parent)
    : TitledPage(context, getWindowName(context, std::nullopt), parent)
{
    RemoteCountState::init(context.registry());
    // The home page watches the shown windows: when none is left, the run ends.
    if (!context.registry().isRegistered<bool>(QStringLiteral("active_window_listener"))) {
        context.registry().put(std::make_shared<bool>(true),
                               QStringLiteral("active_window_listener"));
        WindowContext *ctx = &context;
        context.multiWindowManager().addActiveWindowListener(
            [ctx]() -> QCoro::Task<> { co_await onActiveWindowChanged(*ctx); });
    }
}

DesktopServerPage::DesktopServerPage(WindowContext &context, QWidget *parent)
    : TitledPage(context, QStringLiteral("Connection manager"), parent)
{
    FFI &ffi = context.globalFfi();
    ffi.ffiModel().updateEventListener(ffi.sessionId(), QString());
}

InstallPage::InstallPage(WindowContext &context, QWidget *parent)
    : TitledPage(context, QStringLiteral("Install"), parent)
{}

namespace {
// The remote and camera screens read the local input source when they are built.
void initInputSource(WindowContext &context)
{
    if (!context.hasBind())
        return;
    context.bind().mainInitInputSource();
    context.stateGlobal().getInputSource(true);
}
} // namespace

DesktopRemoteScreen::DesktopRemoteScreen(WindowContext &context, const QJsonObject &params,
                                         QWidget *parent)
    : TitledPage(context, QStringLiteral("Remote Desktop"), parent)
{
    Q_UNUSED(params);
    initInputSource(context);
}

DesktopViewCameraScreen::DesktopViewCameraScreen(WindowContext &context, const QJsonObject &params,
                                                 QWidget *parent)
    : TitledPage(context, QStringLiteral("View Camera"), parent)
{
    Q_UNUSED(params);
    initInputSource(context);
}

DesktopFileTransferScreen::DesktopFileTransferScreen(WindowContext &context,
                                                     const QJsonObject &params, QWidget *parent)
    : TitledPage(context, QStringLiteral("File Transfer"), parent)
{
    Q_UNUSED(params);
}

DesktopPortForwardScreen::DesktopPortForwardScreen(WindowContext &context,
                                                   const QJsonObject &params, QWidget *parent)
    : TitledPage(context, QStringLiteral("Port Forward"), parent)
{
    Q_UNUSED(params);
}

DesktopTerminalScreen::DesktopTerminalScreen(WindowContext &context, const QJsonObject &params,
                                             QWidget *parent)
    : TitledPage(context, QStringLiteral("Terminal"), parent)
{
    Q_UNUSED(params);
}

} // namespace kv
