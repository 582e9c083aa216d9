// The connection-manager window: DesktopServerPage is its root view (it receives the
// core's client, chat and file-log events for this process and ends the process when the
// window closes); ConnectionManager is the body: the tab bar of the clients with their
// cards and, beside the selected card, the side page with the chat or the file log.
#pragma once

#include "models/window/option_helpers.h"
#include "windows/cm/cm_click_guard.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QStackedWidget;

namespace kv {

class DesktopTab;
class RemoteBlockFlag;
class WindowContext;

// How the page view and the side page share the width available to the page.
struct CmPageWidths {
    int card = 0;
    int side = 0;
};
CmPageWidths cmPageWidths(int available);

// The body of the window: the clients' tabs, or the title bar and "Waiting" while there is
// none.
class ConnectionManager : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionManager(WindowContext &context, QWidget *parent = nullptr);

    DesktopTab *tab() const;
    // The side page as shown (null while closed or for no valid tab).
    QWidget *sidePage() const { return m_side; }
    // The close button of the tab bar: true when the window closes.
    QCoro::Task<bool> handleWindowCloseButton();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QWidget *buildTitleBar();
    QWidget *buildPageView(QWidget *pages, QWidget *parent);
    void rebuildSidePage();
    void onSelected(const QString &key);
    void recheckBlocks();

    WindowContext &m_context;
    QPointer<DesktopTab> m_tab;
    QPointer<QWidget> m_empty;
    QPointer<QWidget> m_sideHost;
    QPointer<QWidget> m_side;
    RemoteBlockFlag *m_panelBlocked;
    RemoteBlockFlag *m_sidePageBlocked;
    QString m_sideKey;
    bool m_sideFile = false;
    bool m_sideShown = false;
};

// The root view of the connection-manager process.
class DesktopServerPage : public QWidget {
    Q_OBJECT

public:
    DesktopServerPage(WindowContext &context, QWidget *parent = nullptr);

    ConnectionManager *body() const { return m_body; }
    DesktopTab *tab() const;
    // The window is closing: every connection and the global session are closed together,
    // then the host application ends.
    QCoro::Task<> onWindowClose();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WindowContext &m_context;
    ConnectionManager *m_body;
    bool m_closing = false;
};

} // namespace kv
