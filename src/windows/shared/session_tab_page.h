// SessionTabPage: what the file-transfer, port-forward and terminal windows share. One tab
// per session on the window's tab controller (registered in the window's registry), the
// window title of the selected tab, the inter-window methods with their log lines, the rule
// on closing the window (asking before several tabs go), closing the window when the last
// tab is closed by its button, and restoring the window's saved frame.
//
// A kind derives from it, passes its SessionTabKind, builds its page in makePage and calls
// start() at the end of its constructor. Kinds with their own tab rules override addTab
// (the method that adds a tab calls it) and answer their own methods in handleKindMethod.
#pragma once

#include "utils/consts.h"
#include "windows/shared/tab_bar.h"
#include "windows/shared/tab_controller.h"

#include <QJsonObject>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class WindowContext;

struct SessionTabKind {
    WindowType windowType = WindowType::FileTransfer;
    DesktopTabType tabType = DesktopTabType::fileTransfer;
    // Put in front of the log line of every inter-window call: "[FileTransfer]", ...
    QString logTag;
    // The method that adds a tab: "new_file_transfer", "new_port_forward", "new_terminal".
    QString newTabMethod;
    // Whether closing the window with two tabs or more asks first.
    bool confirmClose = true;
    // Whether the call's log line ends with " to " and this window's id.
    bool logOwnWindow = false;
    TabIcon selectedIcon;
    TabIcon unselectedIcon;
};

class SessionTabPage : public QWidget {
    Q_OBJECT

public:
    SessionTabPage(WindowContext &context, SessionTabKind kind, QWidget *parent = nullptr);
    ~SessionTabPage() override;

    WindowContext &context() const { return m_context; }
    const SessionTabKind &kind() const { return m_kind; }
    DesktopTabController &tabController() const { return *m_controller; }
    // Null until start() ran.
    DesktopTab *tab() const { return m_tab; }

    // Adds a tab from a window argument map: key and label are its "id"; a tab with that
    // key is selected instead. Without a text "id" nothing is added (logged).
    virtual void addTab(const QJsonObject &params);

    // The window's inter-window method handler: logs the call (secrets redacted), then the
    // kind's own methods, the method that adds a tab (window to the front, then addTab),
    // "onDestroy" (remove all tabs) and "rebuild"; anything else answers null.
    QCoro::Task<QVariant> handleMethod(int fromWindowId, QString method, QVariant argument);

    // The window is asked to close: true when its tabs went and it may hide.
    QCoro::Task<bool> onWindowClose();

    // The peer id of a window argument map, or an empty text.
    static QString peerIdOf(const QJsonObject &params);

protected:
    // Builds the tab bar (options' close handler, label getter and border colour are set
    // here; a tail left empty becomes "New Connection"), adds the first tab from params,
    // installs the method handler and queues the frame restore.
    void start(const QJsonObject &params, DesktopTab::Options options = {});

    // The page of a new tab.
    virtual QWidget *makePage(const QJsonObject &params) = 0;

    // A method the kind answers itself; none when it does not.
    virtual QCoro::Task<std::optional<QVariant>>
    handleKindMethod(int fromWindowId, const QString &method, const QVariant &argument);

    // A closable tab with the kind's icons whose close button removes it by its key.
    TabInfo makeTab(const QString &key, const QString &label, QWidget *page) const;

private:
    WindowContext &m_context;
    SessionTabKind m_kind;
    DesktopTabController *m_controller;
    DesktopTab *m_tab = nullptr;
};

} // namespace kv
