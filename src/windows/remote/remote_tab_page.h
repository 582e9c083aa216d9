// The remote-control tab window (ConnectionTabPage) and the camera-view tab window
// (ViewCameraTabPage): one tab per peer, each a RemotePage (ViewCameraPage) that owns the
// session. The window adds a tab for the peer of its arguments and for every
// "new_remote_desktop" ("new_view_camera") the main window sends, answers the other windows'
// questions about its sessions, hands a session to another window without closing it, and
// hides itself when its last tab goes. Tab labels show the connection's security, its
// fingerprint and the unread chat count; a right click on a label opens the tab's menu.
#pragma once

#include "windows/remote/remote_page.h"

#include <QJsonObject>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class DesktopTab;
class DesktopTabController;
class PopupMenuScope;
class WindowContext;

class ConnectionTabPage : public QWidget {
    Q_OBJECT

public:
    // params: the window argument, with "windowId".
    ConnectionTabPage(WindowContext &context, const QJsonObject &params,
                      QWidget *parent = nullptr);
    ~ConnectionTabPage() override;

    RemotePage::Kind kind() const { return m_kind; }
    bool isCamera() const { return m_kind == RemotePage::Kind::camera; }
    DesktopTabController &tabController() const { return *m_controller; }
    DesktopTab &tab() const { return *m_tab; }
    int windowId() const;
    // The page of a tab, or null.
    RemotePage *page(const QString &key) const;
    // The pages in tab order.
    QList<RemotePage *> pages() const;

    // The window's answer to another window's method.
    QCoro::Task<QVariant> handleMethod(int fromWindowId, QString method, QVariant argument);

    // The close button: with two or more tabs it may ask first; true lets the window close.
    QCoro::Task<std::optional<bool>> handleWindowCloseButton();

    // The tab menu of a tab as entries (text, enabled action); built anew on every opening.
    struct TabMenuItem {
        QString text; // translated; empty for the divider
        std::function<void()> action;
    };
    QList<TabMenuItem> tabMenuItems(const QString &key, std::function<void()> closeMenu);
    // Opens that menu at a global position.
    void openTabMenu(const QString &key, const QPoint &globalPosition);

    // Sets the window's remote count to the number of tabs and answers it.
    int updateRemoteCount();

    // How a fingerprint shows in the tab's tooltip: "N/A" for none, and a long one on two
    // lines.
    static QString fingerprintText(const QString &fingerprint);

protected:
    ConnectionTabPage(WindowContext &context, RemotePage::Kind kind, const QJsonObject &params,
                      QWidget *parent);

private:
    void addTab(const RemotePage::Params &params);
    void onSelected(const QString &key);
    void onRemoveId(const QString &key);
    QCoro::Task<> loopCloseWindow();
    QCoro::Task<> newSession(QJsonObject arguments);
    QString getCachedSessionData(const QString &argument);
    QVariant remoteWindowCoords();
    QWidget *buildTabLabel(const QString &key, QWidget *icon, QWidget *label, QWidget *parent);
    QString logTag() const;

    WindowContext &m_context;
    RemotePage::Kind m_kind;
    QJsonObject m_params;
    DesktopTabController *m_controller;
    DesktopTab *m_tab = nullptr;
    bool m_closeLoopRunning = false;
};

class ViewCameraTabPage : public ConnectionTabPage {
    Q_OBJECT

public:
    ViewCameraTabPage(WindowContext &context, const QJsonObject &params,
                      QWidget *parent = nullptr);
};

} // namespace kv
