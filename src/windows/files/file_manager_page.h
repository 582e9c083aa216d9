// The file-transfer window: its screen, its tab page (one tab per peer, on the shared
// session tab window), the file manager page of one session (the local pane, the remote
// pane and the job list side by side) and the pane with its toolbar, location bar and file
// list. The views show the session's FileModel: each pane its FileController, the job list
// its JobController; they hold no state of the transfer themselves.
#pragma once

#include "views/menus/menu_entries.h"
#include "windows/files/job_list.h"
#include "windows/shared/file_list.h"
#include "windows/shared/session_tab_page.h"
#include "windows/shared/small_controls.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;

namespace kv {

class DesktopTabController;
class FFI;
class FileController;
class FileManagerPage;
class OverlayKeyState;
class WindowContext;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// A crumb of the location bar, or an entry of its root menu: its text and what it opens.
struct PathCrumb {
    QString text;
    QString path;
    bool operator==(const PathCrumb &) const = default;
};

// One side of the session: toolbar, location bar, column header and file list.
class FileManagerView : public QWidget {
    Q_OBJECT

public:
    FileManagerView(WindowContext &context, FileController &controller, FileManagerPage &page,
                    QWidget *parent = nullptr);

    FileController &controller() const { return m_controller; }
    bool isLocal() const;
    FileListModel &model() { return m_model; }
    FileFilterProxy &proxy() { return m_proxy; }
    FileListView &list() const { return *m_list; }
    FileListHeader &header() const { return *m_header; }
    FileColumnWidths &widths() { return m_widths; }

    LocationStatus locationStatus() const { return m_status; }
    void setLocationStatus(LocationStatus status);
    // A tap on the location box outside its controls.
    void tapLocationBox();
    QLineEdit *locationField() const { return m_locationField; }
    QScrollArea *breadcrumbArea() const { return m_breadArea; }
    const QString &searchText() const { return m_proxy.searchText(); }
    // Clears the selection and filters the list by text.
    void onSearchText(const QString &text);

    // The crumbs of the current path: "This PC" alone for a Windows side at "/".
    QList<PathCrumb> breadcrumbs() const;
    // The root menu's entries below its first ("This PC" or "/"): the side's drives on a
    // Windows side, none elsewhere.
    QCoro::Task<QList<PathCrumb>> rootMenuDrives();
    QCoro::Task<> showRootMenu();
    void showMoreMenu(const QPoint &global);
    void showCreateFolder();
    // The context menu of a row (Rename, when the entry and the peer allow it).
    QCoro::Task<> showContextMenu(int modelRow, QPoint global);

    // Send or Receive: the selection to the other pane's directory.
    void sendSelection();
    void deleteSelection();

    QWidget *transferButton() const { return m_transfer; }
    QWidget *deleteButton() const { return m_delete; }
    // The side's platform in the badge, in place of the progress circle that stands there
    // until the core knows it (an empty platform keeps the circle).
    void showPlatform(const QString &platform);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildToolbar();
    MenuButton *toolButton(const QString &asset, int turn, const QString &tooltip,
                           std::function<void()> onPressed, ToolIcon **icon = nullptr);
    void rebuildBreadcrumbs();
    // Opens a path typed into the location bar; one that cannot be opened is said so.
    QCoro::Task<> openTypedPath(QString path);
    void rebuildLocationField();
    void updateSelectionViews();
    void scrollBreadcrumbsToEnd();
    void fillPlatformBadge();

    WindowContext &m_context;
    FileController &m_controller;
    FileManagerPage &m_page;
    FileListModel m_model;
    QList<PathCrumb> m_crumbsShown; // what the crumbs row shows
    FileFilterProxy m_proxy;
    FileColumnWidths m_widths;
    LocationStatus m_status = LocationStatus::bread;
    FileListHeader *m_header = nullptr;
    FileListView *m_list = nullptr;
    QWidget *m_badge = nullptr;
    QStackedWidget *m_location = nullptr;
    QWidget *m_locationBox = nullptr;
    QScrollArea *m_breadArea = nullptr;
    QWidget *m_breadRow = nullptr;
    QWidget *m_rootButton = nullptr;
    QLineEdit *m_locationField = nullptr;
    ToolIcon *m_locationIcon = nullptr;
    MenuButton *m_searchButton = nullptr;
    ToolIcon *m_searchIcon = nullptr;
    QWidget *m_transfer = nullptr;
    MenuButton *m_delete = nullptr;
    ToolIcon *m_deleteIcon = nullptr;
};

class FileManagerPage : public QWidget {
    Q_OBJECT

public:
    struct Args {
        QString id;
        QString password;
        bool isSharedPassword = false;
        bool forceRelay = false;
        std::optional<QString> connToken;
        // Without a connection the page shows only its model as it is (the view gallery).
        bool connect = true;
    };
    FileManagerPage(WindowContext &context, Args args,
                    DesktopTabController *tabController = nullptr, QWidget *parent = nullptr);
    ~FileManagerPage() override;

    static Args argsFrom(const QJsonObject &params);
    // The registry tag of a peer's session: "ft_" and the peer id.
    static QString registryTag(const QString &peerId) { return QStringLiteral("ft_") + peerId; }

    WindowContext &context() const { return m_context; }
    FFI &ffi() const { return *m_ffi; }
    const QString &peerId() const { return m_args.id; }
    FileManagerView &localPane() const { return *m_local; }
    FileManagerView &remotePane() const { return *m_remote; }
    FileManagerView &otherPane(const FileManagerView &pane) const
    {
        return &pane == m_local ? *m_remote : *m_local;
    }
    JobListModel &jobs() const { return *m_jobs; }
    JobListView &jobList() const { return *m_jobList; }
    QWidget *overlay() const { return m_overlay; }
    // The tag of the shown "Connecting..." dialog, or empty.
    const QString &connectingTag() const { return m_connectingTag; }

    // Local paths dropped on a pane, in the order of the drop: only the remote pane takes
    // them, as uploads into its directory. A folder goes as a folder. Nothing is sent when
    // one of the paths cannot be read.
    void handleDragDone(const QStringList &paths, bool isLocal);
    // The application came back to the front: the job list is drawn again.
    void onResumed();

protected:
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void start();
    void afterFirstFrame();
    void dismissConnecting();
    bool peerAnswered() const;

    WindowContext &m_context;
    Args m_args;
    QPointer<DesktopTabController> m_tabController;
    FFI *m_ffi;
    std::shared_ptr<OverlayKeyState> m_overlayState;
    QWidget *m_overlay = nullptr;
    FileManagerView *m_local = nullptr;
    FileManagerView *m_remote = nullptr;
    JobListModel *m_jobs = nullptr;
    JobListView *m_jobList = nullptr;
    bool m_started = false;
    bool m_startFailed = false;
    QString m_connectingTag;
};

// The tab page of the file-transfer window: one FileManagerPage per peer.
class FileManagerTabPage : public SessionTabPage {
    Q_OBJECT

public:
    FileManagerTabPage(WindowContext &context, const QJsonObject &params,
                       QWidget *parent = nullptr);

protected:
    QWidget *makePage(const QJsonObject &params) override;
};

class DesktopFileTransferScreen : public QWidget {
    Q_OBJECT

public:
    DesktopFileTransferScreen(WindowContext &context, const QJsonObject &params,
                              QWidget *parent = nullptr);
    FileManagerTabPage &tabPage() const { return *m_tabPage; }

private:
    FileManagerTabPage *m_tabPage;
};

} // namespace kv
