// RemotePage: the page of one remote-control tab. It makes and owns the tab's session (an
// FFI registered under the peer id), starts it in the core, and shows, in layers: the remote
// image (RemoteImageView, which takes the keys and the pointer for the session), the quality
// monitor at the top right, the floating session toolbar, and the overlay into which the
// session's dialogs are drawn. It keeps the display awake while it lives, follows its
// window's focus, full-screen and minimise events, and when it goes closes the core session,
// unless the tab was handed to another window. ViewCameraPage is its reduced copy for a peer's
// camera: no input reaches the peer and no remote cursor is drawn.
#pragma once

#include "windows/remote/remote_overlays.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class BlockableOverlayLayer;
class DraggableChatWindow;
class DraggableMobileActions;
class BlockableOverlayState;
class DesktopTabController;
class FFI;
class QualityMonitor;
class RemoteImageView;
class ToolbarState;
class WindowContext;

class RemotePage;

// What other parts of the program plug into every remote and camera page of a window, kept
// in the window's shared registry (no tag). Each is asked once per page.
struct RemotePageHooks {
    // The page's floating toolbar (handed to setToolbar), made when the page is built.
    std::function<QWidget *(RemotePage &page)> toolbar;
    // Called once the page's image view exists (after the peer's information came), after
    // the view's own key and pointer capture was attached: touch gestures and trackpad
    // input attach themselves to the view here.
    std::function<void(RemotePage &page, RemoteImageView &view)> imageInput;

    static RemotePageHooks *of(WindowContext &context);
    static RemotePageHooks &install(WindowContext &context);
};

// The peers whose next page disposal keeps the core session open (their tab moved to another
// window). One map per window and page kind; a disposal consumes its peer's entry.
using CloseSessionOnDispose = QHash<QString, bool>;

class RemotePage : public QWidget {
    Q_OBJECT

public:
    enum class Kind { remote, camera };

    // The values a tab window reads from its arguments for one tab.
    struct Params {
        QString id; // the peer id
        std::optional<QUuid> sessionId;
        std::optional<int> tabWindowId; // the window that holds the session already
        std::optional<int> display;
        std::optional<QList<int>> displays;
        QString password;
        QString switchUuid;                 // remote control only
        std::optional<QString> connToken;   // camera view only
        bool forceRelay = false;
        bool isSharedPassword = false;

        // Reads a window argument; false with error set for a "session_id" that is not a
        // UUID text.
        static bool fromArguments(const QJsonObject &arguments, Params &params, QString *error);
    };

    RemotePage(WindowContext &context, Params params, std::shared_ptr<ToolbarState> toolbarState,
               DesktopTabController *tabController, QWidget *parent = nullptr);
    ~RemotePage() override;

    Kind kind() const { return m_kind; }
    bool isCamera() const { return m_kind == Kind::camera; }
    const QString &peerId() const { return m_params.id; }
    const Params &params() const { return m_params; }
    QUuid sessionId() const;
    FFI &ffi() const { return *m_ffi; }
    std::shared_ptr<FFI> ffiShared() const { return m_ffi; }
    ToolbarState &toolbarState() const { return *m_toolbarState; }
    bool hasToolbarState() const { return bool(m_toolbarState); }
    WindowContext &context() const { return m_context; }
    DesktopTabController *tabController() const { return m_tabController; }

    // The remote image, once the peer's information came (null before).
    RemoteImageView *imageView() const { return m_imageView; }
    QualityMonitor *qualityMonitor() const { return m_qualityMonitor; }
    // The pointer is over the remote image.
    QProperty<bool> cursorOverImage{false};

    // The floating toolbar: the page takes it as a child, keeps it above the image and the
    // quality monitor and below the dialogs, and leaves its placement to it (it follows its
    // parent's Resize events). A later call replaces the earlier toolbar.
    void setToolbar(QWidget *toolbar);
    QWidget *toolbar() const { return m_toolbar; }

    // The floating chat window over the image, with chatPage as its body (taken), opening at
    // initial unless the user placed it before. While shown, a press beside it only takes
    // the chat's focus away (the image is blocked until then).
    void showChatWindow(QWidget *chatPage, QPointF initial);
    void hideChatWindow();
    DraggableChatWindow *chatWindow() const { return m_chatWindow; }
    // The navigation bar of an Android peer (null otherwise, and while hidden).
    DraggableMobileActions *mobileActions() const { return m_mobileActions; }

    // The toolbar's handler of the pointer entering (true) and leaving (false) the image,
    // registered under a key; clearing with another key leaves it.
    void setImageHoverCallback(quintptr key, std::function<void(bool entered)> handler);
    void clearImageHoverCallback(quintptr key);

    // The image view's reactions to the pointer entering and leaving it.
    void enterView();
    void leaveView(QPointF position);

    // The window's map of pages that must not close their session when they go.
    static CloseSessionOnDispose &closeSessionOnDispose(WindowContext &context, Kind kind);

signals:
    // The image view was made (the peer's information came).
    void imageViewCreated(RemoteImageView *view);

protected:
    RemotePage(WindowContext &context, Kind kind, Params params,
               std::shared_ptr<ToolbarState> toolbarState, DesktopTabController *tabController,
               QWidget *parent);
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initState();
    void afterFirstFrame();
    void buildImageView();
    void onFirstImage();
    void updateMouseCursor();
    bool remoteCursorPainted() const;
    void layoutLayers();
    void keepLayerOrder();
    void watchWindow(bool on);
    void renewOverlayState();
    void updateMobileActions();
    void followMiddleBlocked();

    WindowContext &m_context;
    Kind m_kind;
    Params m_params;
    std::shared_ptr<ToolbarState> m_toolbarState;
    QPointer<DesktopTabController> m_tabController;
    std::shared_ptr<FFI> m_ffi;
    std::shared_ptr<BlockableOverlayState> m_overlayState;
    BlockableOverlayLayer *m_blockingLayer = nullptr;
    QWidget *m_body = nullptr;
    RemoteImageView *m_imageView = nullptr;
    QualityMonitor *m_qualityMonitor = nullptr;
    QPointer<QWidget> m_toolbar;
    QPointer<DraggableChatWindow> m_chatWindow;
    QPointer<DraggableMobileActions> m_mobileActions;
    QPropertyNotifier m_middleBlockedNotifier;
    QPointer<QWidget> m_watchedWindow;
    std::optional<quintptr> m_imageHoverKey;
    std::function<void(bool)> m_imageHoverHandler;
    // The registrations this page made, which only it removes.
    std::shared_ptr<void> m_sharedStatesToken;
    std::vector<QPropertyNotifier> m_notifiers;
    bool m_disposed = false;
};

class ViewCameraPage : public RemotePage {
    Q_OBJECT

public:
    ViewCameraPage(WindowContext &context, Params params,
                   std::shared_ptr<ToolbarState> toolbarState, DesktopTabController *tabController,
                   QWidget *parent = nullptr);
};

// The session of a remote or camera page (null for another widget or a page of the other
// kind).
FFI *sessionOfPage(QWidget *page, bool isCamera);

} // namespace kv
