// DesktopTabPage: the main window's content: a tab bar whose controller holds the home tab,
// always there, and the settings tab once the user opens it (DesktopSettingPage::onAddSetting).
#pragma once

#include "windows/shared/tab_bar.h"

#include <QWidget>

namespace kv {

class WindowContext;

class DesktopTabPage : public QWidget {
    Q_OBJECT

public:
    explicit DesktopTabPage(WindowContext &context, QWidget *parent = nullptr);

    DesktopTabController &tabController() const { return *m_tabController; }
    DesktopTab &tab() const { return *m_tab; }

private:
    void onSelected(const QString &key);

    WindowContext &m_context;
    DesktopTabController *m_tabController;
    DesktopTab *m_tab;
};

} // namespace kv
