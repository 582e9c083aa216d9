// DesktopTabPage: the main window's content: a tab bar whose controller holds the home tab,
// always there, and the settings tab once the user opens it.
#pragma once

#include "desktop/widgets/tab_bar.h"

#include <QWidget>

namespace kv {

class WindowContext;

// The sections of the settings page; general is where it opens by default.
enum class SettingsTabKey { general, safety, network, display, plugin, account, printer, about };
QString settingsTabKeyName(SettingsTabKey key);

class DesktopTabPage : public QWidget {
    Q_OBJECT

public:
    explicit DesktopTabPage(WindowContext &context, QWidget *parent = nullptr);

    DesktopTabController &tabController() const { return *m_tabController; }
    DesktopTab &tab() const { return *m_tab; }

    // Opens the settings tab at a section, or selects it when it is open; a failure is
    // logged and changes nothing.
    static void onAddSetting(WindowContext &context,
                             SettingsTabKey initialPage = SettingsTabKey::general);

private:
    void onSelected(const QString &key);

    WindowContext &m_context;
    DesktopTabController *m_tabController;
    DesktopTab *m_tab;
};

} // namespace kv
