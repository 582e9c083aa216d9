// FFI: the container of a remote session's models and, when never started, the window's
// global session object that serves everything not tied to one session. FfiModel: the
// session's state and the dispatcher of its events.
#pragma once

#include "bridge/event_to_ui.h"
#include "bridge/stream.h"
#include "models/session/cached_peer_data.h"
#include "models/session/peer_info.h"
#include "models/session/session_event.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/terminal/terminal_model.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kv {

class AbModel;
class CanvasModel;
class ChatModel;
class CmFileModel;
class CursorModel;
class ElevationModel;
class FileModel;
class GroupModel;
class ImageModel;
class InputModel;
class OverlayDialogManager;
class SessionWindowDialogs;
class WindowDialogs;
class PeerTabModel;
class Peers;
class QualityMonitorModel;
class RecordingModel;
class ServerModel;
class TerminalModel;
class TextureModel;
class UserModel;
class WindowContext;
class FFI;

// The session's login, password, elevation and connection-state dialogs by kind. The
// session dialogs register a SessionDialogs in the window's shared registry; without one,
// or when it answers false, the core's message is shown as a plain message box. The
// session's dialogs (SessionWindowDialogs) fill in the dialog manager.
struct SessionDialogRequest {
    enum class Kind {
        wrongPassword,
        enter2Fa,
        enterPassword,
        userLogin,
        userLoginAndPassword,
        waitAccept,
        onBlock,
        waitUac,
        elevationError,
        windowsSessions,
    };
    Kind kind = Kind::enterPassword;
    QUuid sessionId;
    OverlayDialogManager *dialogManager = nullptr;
    QString type, title, text;
    QString tipKey;           // the login dialogs' tip
    bool canRemember = false; // the login dialogs: the account can be remembered
    QString windowsSessions;  // the Windows-session chooser's list
};
struct SessionDialogs {
    std::function<bool(const SessionDialogRequest &request)> show;
};
// Where the session event dispatcher hands on the plugin events ("plugin_manager",
// "plugin_event", "plugin_reload", "plugin_option"); showMsgBox shows a message box of the
// session. The plugin layer registers it in the window's shared registry; without one the
// events go nowhere.
struct PluginEventSink {
    std::function<void(const QString &name, const QJsonObject &evt,
                       const std::function<void(const QJsonObject &)> &showMsgBox)>
        handle;
};
// The dialog for a message type that asks the user to enter something (a password, a code,
// an account), with its tip; none for a type that asks for nothing.
std::optional<SessionDialogRequest> inputDialogRequest(const QString &type);

// The session's event handling: the core's events of one session, dispatched to the
// session's parts; what it learns of the peer it keeps in its SessionState.
class FfiModel : public QObject, public SessionState {
    Q_OBJECT

public:
    using EventListener = std::function<QCoro::Task<>(QJsonObject event)>;

    FfiModel(WindowContext &context, FFI &parent);
    ~FfiModel() override;

    // Runs a call after a delay; dropping the answered handle cancels it. Every timer of the
    // model goes through it, so that tests control time.
    using Scheduler =
        std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>;
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

    // The handler of one session event, bound to a session and a peer.
    EventListener startEventListener(const QUuid &sessionId, const QString &peerId);
    // Makes such a handler the receiver of the window's global events that no handler takes;
    // the last call in a window wins.
    void updateEventListener(const QUuid &sessionId, const QString &peerId);
    QCoro::Task<> handleEvent(QJsonObject evt, QUuid sessionId, QString peerId);

    // Peer information and displays.
    QCoro::Task<> handlePeerInfo(QJsonObject evt, QString peerId, bool isCache = false);
    void handleSyncPeerInfo(const QJsonObject &evt, const QUuid &sessionId, const QString &peerId);
    void handlePlatformAdditions(const QJsonObject &evt);
    void handleSwitchDisplay(const QJsonObject &evt, const QUuid &sessionId, const QString &peerId);
    void handleResolutions(const QJsonValue &text);
    void updateCurDisplay(const QUuid &sessionId, bool updateCursorPos = false);
    void switchToNewDisplay(int display, const QUuid &sessionId, const QString &peerId,
                            bool updateCursorPos = false);
    QCoro::Task<> checkDesktopKeyboardMode();
    // With the session's "use all my displays" on, a peer of several displays and several
    // local screens: this window goes full screen on the first screen with display 0, and
    // each further display opens in a window of its own, full screen on the next screen.
    // Only the window that added the session spreads it: the windows it opened attach to the
    // session and receive its peer information too.
    QCoro::Task<> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);

    // Message boxes and reconnecting.
    void handleMsgBox(const QJsonObject &evt, const QUuid &sessionId);
    // Shows a session's message box. With retry, the box offers Reconnect counting down the
    // current retry delay, an automatic reconnect follows after that delay and the delay
    // doubles; without, the delay goes back to 1 s. A pending automatic reconnect is
    // cancelled in both cases.
    void showMsgBox(const QUuid &sessionId, const QString &type, const QString &title,
                    const QString &text, const QString &link, bool retry,
                    std::optional<bool> hasCancel = std::nullopt);
    // Asks the core to reconnect the session, cancels a pending automatic reconnect, forgets
    // the permissions and shows "Connecting..." until the session answers; cancelling it
    // closes the connection.
    void reconnect(const QUuid &sessionId, bool forceRelay);
    void showRelayHintDialog(const QUuid &sessionId, const QString &type, const QString &title,
                             const QString &text);
    void cancelMsgBox(const QJsonObject &evt, const QUuid &sessionId);
    // The delay before the next automatic reconnect, in seconds.
    qint64 reconnectDelaySeconds() const { return m_reconnectTimeout; }
    bool hasPendingReconnect() const { return bool(m_reconnectTimer); }

    // State events.
    void updatePermission(const QJsonObject &evt, const QString &peerId);
    void clearPermissions() { m_permissions->clear(); }
    void setPermissions(const Permissions &permissions);
    void updateBlockInputState(const QJsonObject &evt, const QString &peerId);
    QCoro::Task<> updatePrivacyMode(QUuid sessionId, QString peerId);
    void handleToast(const QJsonObject &evt);
    void setConnectionType(const QString &peerId, bool secure, bool direct,
                           const QString &streamType);
    void updateLastCursorId(const QJsonObject &evt);
    QCoro::Task<> handleCursorData(QJsonObject evt);
    void handleCursorId(const QJsonObject &evt);
    void setViewOnly(const QString &peerId, bool value);
    void setShowMyCursor(bool value);
    void handleFollowCurrentDisplay(const QJsonObject &evt, const QUuid &sessionId,
                                    const QString &peerId);
    void showConnectedWaitingForImage(const QUuid &sessionId, const QString &type,
                                      const QString &title, const QString &text);
    // The first frame arrived: the waiting-for-image dialog and its timer go.
    void clearWaitingForImage(const QUuid &sessionId);
    // A peer's print job ("printer_request") and a screenshot's answer ("screenshot").
    void handlePrinterRequest(const QJsonObject &evt, const QUuid &sessionId);
    void handleScreenshot(const QJsonObject &evt, const QUuid &sessionId);
    // A screenshot was asked for: the session is busy until its answer, at most 30 s.
    void startScreenshotTimer();
    bool screenshotPending() const { return bool(m_screenshotTimer); }
    // The number of pictures the core handed out for the session so far.
    int screenshotGeneration() const { return m_screenshotGeneration; }
    // A link passed on by another process of the program, or "close" to end them all.
    QCoro::Task<> onUrlSchemeReceived(QJsonObject event);

    // Replays the data of a session that another window held.
    QCoro::Task<> handleCachedPeerData(CachedPeerData data, QString peerId);

    // New peer information, timers cancelled, permissions forgotten; nobody is told.
    void clear();

signals:
    // The state changed (the views that show it read it again).
    void changed();
    // An event the dispatcher found no handler for.
    void unhandledEvent(const QString &name);
    // Events for parts that hear them here: plugins ("plugin_manager", "plugin_event",
    // "plugin_reload", "plugin_option").
    void forwardedEvent(const QString &name, const QJsonObject &evt);

private:
    QCoro::Task<> dispatch(QJsonObject evt, QUuid sessionId, QString peerId);
    bool showSessionDialog(SessionDialogRequest request);
    void showPrivacyFailedDialog(const QUuid &sessionId, const QString &type, const QString &title,
                                 const QString &text, const QString &link, bool retry);
    void updateSessionWidthHeight(const QUuid &sessionId);
    void setCurrentDisplayState(const QString &peerId, int display);
    QCoro::Task<> handleSyncPeerOption(QJsonObject evt, QString peerId);
    void handleUseTextureRender(const QJsonObject &evt, const QUuid &sessionId);
    bool moreThanOneSession(const QString &peerId);

    WindowContext &m_context;
    QPointer<FFI> m_parent;
    qint64 m_reconnectTimeout = 1;
    std::shared_ptr<void> m_reconnectTimer;
    std::shared_ptr<void> m_waitForImageTimer;
    std::shared_ptr<void> m_screenshotTimer;
    int m_screenshotGeneration = 0;
    Scheduler m_schedule;
};

// How a session starts: its password and relay choice, its kind, and for a session held
// by another window, that window and the displays this page shows of it.
struct SessionStartOptions {
    QString password;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;
    QString switchUuid;
    bool isFileTransfer = false;
    bool isViewCamera = false;
    bool isPortForward = false;
    bool isRdp = false;
    bool isTerminal = false;
    std::optional<int> tabWindowId; // the window that holds an existing session
    std::optional<int> display;     // the display this page shows of it
    std::optional<QList<int>> displays;
};

class FFI : public SessionParts {
    Q_OBJECT

public:
    // Without a session id a new one is made; a session moved from another window keeps its
    // old one.
    explicit FFI(WindowContext &context, std::optional<QUuid> sessionId = std::nullopt,
                 QObject *parent = nullptr);
    ~FFI() override;

    // Adds the session to the core (or attaches to one another window holds), opens its
    // stream and dispatches its items. A session the core refuses is not started: its error
    // is shown in a message box and startFailed tells the page.
    void start(const QString &id, const SessionStartOptions &options = {});
    // Ends the session in this window; with closeSession false the core session stays open
    // (a tab handed to another window).
    QCoro::Task<> close(bool closeSession = true);

    WindowContext &context() const override { return m_context; }
    const QUuid &sessionId() const override { return m_sessionId; }
    const QString &id() const override { return m_id; }
    ConnType connType() const override { return m_connType; }
    bool closed() const override { return m_closed; }
    bool isGlobal() const override;
    void restartEventListener() override;
    bool isStarted() const { return m_stream.isListened(); }
    // The window that held the session when this one attached to it (none for a session
    // this window added).
    std::optional<int> tabWindowId() const { return m_tabWindowId; }
    QString auditNote;

    FfiModel &ffiModel() override { return *m_ffiModel; }
    ImageModel &imageModel() override { return *m_imageModel; }
    CursorModel &cursorModel() override { return *m_cursorModel; }
    CanvasModel &canvasModel() override { return *m_canvasModel; }
    ServerModel &serverModel() override { return *m_serverModel; }
    ChatModel &chatModel() override { return *m_chatModel; }
    FileModel &fileModel() { return *m_fileModel; }
    UserModel &userModel() { return *m_userModel; }
    PeerTabModel &peerTabModel() { return *m_peerTabModel; }
    AbModel &abModel() { return *m_abModel; }
    GroupModel &groupModel() { return *m_groupModel; }
    QualityMonitorModel &qualityMonitorModel() { return *m_qualityMonitorModel; }
    RecordingModel &recordingModel() { return *m_recordingModel; }
    InputModel &inputModel() override { return *m_inputModel; }
    ElevationModel &elevationModel() { return *m_elevationModel; }
    CmFileModel &cmFileModel() override { return *m_cmFileModel; }
    TextureModel &textureModel() { return *m_textureModel; }
    Peers &recentPeers() { return *m_recentPeers; }
    Peers &favoritePeers() { return *m_favoritePeers; }
    Peers &lanPeers() { return *m_lanPeers; }
    // The dialogs of this session, or of the window when this is the global FFI. The view
    // layer makes them (the window's SessionViewFactory, session_window_dialogs.h) when the
    // FFI is made or first needs them; throws when the window has none.
    OverlayDialogManager &dialogManager();
    // The same dialogs, as the models ask for them; a test may hand in others (null: these).
    // Without any: dialogs that show nothing.
    WindowDialogs &dialogs() override;
    void setDialogs(WindowDialogs *dialogs) { m_dialogs = dialogs; }
    // The session's message boxes and the other dialogs the session model asks for, in the
    // same way.
    SessionWindowDialogs &sessionDialogs();
    void setSessionDialogs(SessionWindowDialogs *dialogs) { m_sessionDialogs = dialogs; }

    // Answers of the login and two-factor dialogs, for the session they name.
    QCoro::Task<> login(QString osUsername, QString osPassword, QUuid sessionId, QString password,
                        bool remember);
    QCoro::Task<> send2FA(QUuid sessionId, QString code, bool trustThisDevice);

    // The terminals of a terminal session; the FFI does not own them.
    void registerTerminalModel(int terminalId, TerminalModel *model);
    void unregisterTerminalModel(int terminalId);
    const std::map<int, QPointer<TerminalModel>> &terminalModels() const
    {
        return m_terminalModels;
    }
    void routeTerminalResponse(const QJsonObject &evt, const QByteArray *output = nullptr);

    // Native method calls are not offered on this platform: false.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {}) override;

    // One frame arrived (a frame or a texture signal).
    QCoro::Task<> onEvent2UIRgba();

signals:
    void startFailed(const QString &error);
    // The core ended the session's event loop ("close").
    void sessionEnded();

private:
    void onStreamItem(const PreparedSessionEvent &event);
    QCoro::Task<> handleStreamEvent(PreparedSessionEvent event);
    QCoro::Task<> handleFrame(int display);
    QCoro::Task<> replayCachedData();
    // Asks the window's SessionViewFactory for this FFI's views once; false without them.
    bool attachViews();

    WindowContext &m_context;
    QUuid m_sessionId;
    QString m_id;
    ConnType m_connType = ConnType::defaultConn;
    bool m_closed = false;
    ImageModel *m_imageModel;
    FfiModel *m_ffiModel;
    CursorModel *m_cursorModel;
    CanvasModel *m_canvasModel;
    ServerModel *m_serverModel;
    ChatModel *m_chatModel;
    FileModel *m_fileModel;
    UserModel *m_userModel;
    PeerTabModel *m_peerTabModel;
    AbModel *m_abModel;
    GroupModel *m_groupModel;
    QualityMonitorModel *m_qualityMonitorModel;
    RecordingModel *m_recordingModel;
    InputModel *m_inputModel;
    ElevationModel *m_elevationModel;
    CmFileModel *m_cmFileModel;
    TextureModel *m_textureModel;
    Peers *m_recentPeers;
    Peers *m_favoritePeers;
    Peers *m_lanPeers;
    // The views' dialogs (see dialogManager), and those a test handed in.
    OverlayDialogManager *m_dialogManager = nullptr;
    WindowDialogs *m_viewDialogs = nullptr;
    std::unique_ptr<SessionWindowDialogs> m_viewSessionDialogs;
    WindowDialogs *m_dialogs = nullptr;
    SessionWindowDialogs *m_sessionDialogs = nullptr;
    std::map<int, QPointer<TerminalModel>> m_terminalModels;

    Stream<EventToUI> m_stream;
    FfiModel::EventListener m_eventHandler;
    std::optional<int> m_tabWindowId;
    std::optional<int> m_display;
    bool m_replayRequested = false;
    bool m_gpuTextureSupported = false;
};

// What closes a session tab: the window's tab controller registers one in the shared
// registry.
struct ConnectionCloser {
    // Closes the tab whose key is the peer id, or the selected tab without one.
    std::function<void(const std::optional<QString> &peerId)> closeBy;
};

// Closes the session tab of that peer id, or the selected tab; nothing when the window
// has no tab controller.
void closeConnection(WindowContext &context, std::optional<QString> peerId = std::nullopt);

} // namespace kv
