// The port-forward window: one tab per peer, each a PortForwardPage, on the shared session
// tab window. A second request for a peer that has a tab only logs (its tab is not
// selected), and the window closes without asking, however many tabs it holds.
#pragma once

#include "windows/shared/session_tab_page.h"

#include <QJsonObject>
#include <QWidget>

namespace kv {

class WindowContext;

class PortForwardTabPage : public SessionTabPage {
    Q_OBJECT

public:
    PortForwardTabPage(WindowContext &context, const QJsonObject &params,
                       QWidget *parent = nullptr);

    // The mode of the window's first page.
    bool isRDP() const { return m_isRDP; }

    void addTab(const QJsonObject &params) override;

protected:
    QWidget *makePage(const QJsonObject &params) override;

private:
    bool m_isRDP;
};

// The port-forward window's root view: its tab page for the window's argument map.
class DesktopPortForwardScreen : public QWidget {
    Q_OBJECT

public:
    DesktopPortForwardScreen(WindowContext &context, const QJsonObject &params,
                             QWidget *parent = nullptr);

    PortForwardTabPage &tabPage() const { return *m_tabPage; }

private:
    PortForwardTabPage *m_tabPage;
};

} // namespace kv
