#include "desktop/pages/placeholder_page.h"

#include "app.h"
#include "common/shared_state.h"
#include "common/window_frames.h"
#include "desktop/pages/main_window_methods.h"
#include "desktop/pages/session_window_methods.h"
#include "desktop/widgets/tab_bar.h"
#include "generated_bridge.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/native_model.h"
#include "models/server_model.h"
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

DesktopServerPage::DesktopServerPage(WindowContext &context, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopServerPage"));
    FFI &ffi = context.globalFfi();
    DesktopTabController &controller = ffi.serverModel().tabController();
    ffi.ffiModel().updateEventListener(ffi.sessionId(), QString());
    registerTabController(context, &controller);
    // A selected client's file log is the one the side page shows.
    WindowContext *ctx = &context;
    // The incoming-session model's own handler (the chat's current client) runs first.
    controller.onSelected = [ctx, previous = controller.onSelected](const QString &key) {
        if (previous)
            previous(key);
        bool ok = false;
        const int id = key.toInt(&ok);
        if (!ok || !ctx->globalFfi().serverModel().client(id))
            return;
        ctx->globalFfi().cmFileModel().updateCurrentClientId(id);
    };

    // The window itself is transparent: the page draws the theme's background, the window
    // colour of the palette the theme gives the window (so it follows a change of theme).
    setAutoFillBackground(true);
    DesktopTab::Options options;
    options.showMaximize = false;
    options.selectedBorderColor = QColor::fromRgba(0xFF0071FF);
    options.maxLabelWidth = 100;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tab = new DesktopTab(context, controller, std::move(options), this);
    layout->addWidget(m_tab);
}

InstallPage::InstallPage(WindowContext &context, QWidget *parent)
    : TitledPage(context, QStringLiteral("Install"), parent)
{}

} // namespace kv
