/*
 * Fills the main window with a tab widget and wires it to a tab controller. The constructor
 * creates the controller first, registers it, adds the home tab, and then hands it to the widget
 * together with an optional settings button. In an incoming-only build it also hooks the
 * controller's selection callback, through which onSelected gives the window a size for the chosen
 * tab. In other builds nothing here changes the window's size.
 */
#include "windows/main/main_tab_page.h"

#include "binding_error.h"
#include "generated_bridge.h"
#include "models/session/shared_state.h"
#include "models/window/multi_window_manager.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/window_manager.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "windows/install/install_page.h"
#include "windows/main/home_page.h"
#include "windows/main/settings/settings_page.h"

#include <QVBoxLayout>

namespace kv {

namespace {

TabInfo homeTab(WindowContext &context)
{
    TabInfo tab;
    // onSelected compares with this exact key, so both must change together; otherwise the home
    // tab would get the settings tab's size.
    tab.key = QStringLiteral("Home");
    tab.label = QStringLiteral("Home");
    tab.selectedIcon = tabbarIcon(TabbarGlyph::homeSharp);
    tab.unselectedIcon = tabbarIcon(TabbarGlyph::homeOutlined);
    tab.closable = false;
    tab.page = new DesktopHomePage(context);
    return tab;
}

} // namespace

DesktopTabPage::DesktopTabPage(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context),
      m_tabController(new DesktopTabController(context, DesktopTabType::main, this))
{
    setObjectName(QStringLiteral("desktopTabPage"));
    RemoteCountState::init(context.registry());
    registerTabController(context, m_tabController);
    m_tabController->add(homeTab(context));
    if (context.hasBind() && isIncomingOnly(context))
        m_tabController->onSelected = [this](const QString &key) { onSelected(key); };

    // The settings button, unless settings are not offered.
    ActionIcon *settings = nullptr;
    // Without a bind the flag is false, so the button appears. When it is true, settings stays
    // null and the bar gets a null tail.
    const bool noSettings =
        context.hasBind() && (isIncomingOnly(context) || isDisableSettings(context));
    if (!noSettings) {
        ActionIcon::Fields fields;
        fields.message = QStringLiteral("Settings");
        fields.icon = tabbarIcon(TabbarGlyph::settings);
        fields.iconSize = 12;
        fields.boxSize = 27;
        // The tap handler keeps this pointer, so the context must outlive the button.
        WindowContext *ctx = &context;
        fields.onTap = [ctx] { DesktopSettingPage::onAddSetting(*ctx); };
        settings = new ActionIcon(context, std::move(fields));
        settings->setObjectName(QStringLiteral("settingsButton"));
    }
    DesktopTab::Options options;
    options.tail = settings;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tab = new DesktopTab(context, *m_tabController, std::move(options), this);
    layout->addWidget(m_tab);
}

void DesktopTabPage::onSelected(const QString &key)
{
    // An incoming-only build: the home tab has its measured size and is not resizable,
    // the settings tab a larger, resizable window.
    if (!m_context.hasWindowManager())
        return;
    // Every key other than "Home" takes the settings branch, so a further kind of tab would get
    // that size too.
    if (key == u"Home") {
        m_context.windowManager().setSize(getIncomingOnlyHomeSize(m_context).toSize());
        setResizable(m_context, false);
    } else {
        m_context.windowManager().setSize(getIncomingOnlySettingsSize().toSize());
        setResizable(m_context, true);
    }
}

} // namespace kv
