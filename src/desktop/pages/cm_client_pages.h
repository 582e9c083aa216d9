// The client tabs of the connection-manager window: a tab bar that follows the incoming-
// session model's client tabs, over one page per client (for now a page with the client's
// name and peer ID).
#pragma once

#include <QWidget>

class QStackedWidget;
class QTabBar;

namespace kv {

class CmClientTabs;
class WindowContext;

class CmClientPages : public QWidget {
    Q_OBJECT

public:
    CmClientPages(WindowContext &context, QWidget *parent = nullptr);

    QTabBar *tabBar() const { return m_bar; }
    QStackedWidget *pages() const { return m_pages; }

private:
    QWidget *pageFor(int index);
    void rebuild();

    WindowContext &m_context;
    CmClientTabs &m_tabs;
    QTabBar *m_bar;
    QStackedWidget *m_pages;
    bool m_syncing = false;
};

} // namespace kv
