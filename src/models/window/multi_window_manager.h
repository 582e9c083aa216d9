// KalvenorMultiWindowManager: a window's view of the multi-window facility. Windows talk to
// each other only by named methods with one argument and one reply; every window installs
// its handler here. In the main window the manager also keeps the session windows of each
// kind (hidden ones stay, for reuse), the set of shown windows (0 is the main window) with
// its listeners, opens or reuses session windows for new sessions and closes them all when
// the run ends. In a session window its lists stay empty.
#pragma once

#include "utils/consts.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

// The reply of a method invoked on another window; null when none was invoked.
struct MultiWindowCallResult {
    QVariant result;
};

class KalvenorMultiWindowManager : public QObject {
    Q_OBJECT

public:
    using ActiveWindowListener = std::function<QCoro::Task<>()>;
    using MethodHandler =
        std::function<QCoro::Task<QVariant>(int fromWindowId, QString method, QVariant argument)>;

    explicit KalvenorMultiWindowManager(WindowContext &context);

    // The shown windows and the hidden, reusable ones, in the order they entered.
    const QList<int> &activeWindowIds() const { return m_activeWindowIds; }
    const QList<int> &inactiveWindowIds() const { return m_inactiveWindowIds; }
    QSet<int> activeWindows() const
    {
        return QSet<int>(m_activeWindowIds.begin(), m_activeWindowIds.end());
    }

    // The windows of a kind, oldest first: [0] for Main, none for Unknown.
    QList<int> findWindowsByType(WindowType type) const;
    void clearWindowType(WindowType type);

    // Runs after every change of the shown windows, in order.
    void watchActiveWindows(ActiveWindowListener listener);
    QCoro::Task<> registerActiveWindow(int windowId);
    QCoro::Task<> unregisterActiveWindow(int windowId);

    // Makes handler this window's receiver of inter-window methods (replacing any earlier
    // one). handleMethod hands a call to it; without a handler the reply is null.
    void installMethodHandler(MethodHandler handler);
    QCoro::Task<QVariant> handleMethod(int fromWindowId, QString method, QVariant argument);

    // Invokes the method on the first shown window of the kind, else on its oldest; with no
    // window of the kind nothing is invoked.
    QCoro::Task<MultiWindowCallResult> call(WindowType type, QString method, QVariant argument);

    // Saves the frames of the session windows and closes them all.
    QCoro::Task<> closeAllSubWindows();

    // Main window: the RemoteWindowCoords texts of the shown remote-control windows other
    // than the asking one. Session window: asks the main window for them.
    QCoro::Task<QStringList> getOtherRemoteWindowCoords(int windowId);
    QCoro::Task<QList<QJsonObject>> getOtherRemoteWindowCoordsFromMain();

    // Opening sessions (main window): an existing window that shows the peer comes to the
    // front, else a window of the kind takes a new tab, a hidden one is reused, or a new one
    // is made. A password, shared-password flag, token or switch id that is none stays out
    // of the window argument.
    QCoro::Task<MultiWindowCallResult>
    newRemoteDesktop(QString id, bool forceRelay = false,
                     std::optional<QString> password = std::nullopt,
                     std::optional<bool> isSharedPassword = std::nullopt,
                     std::optional<QString> switchUuid = std::nullopt);
    QCoro::Task<MultiWindowCallResult>
    newFileTransfer(QString id, bool forceRelay = false,
                    std::optional<QString> password = std::nullopt,
                    std::optional<bool> isSharedPassword = std::nullopt,
                    std::optional<QString> connToken = std::nullopt);
    QCoro::Task<MultiWindowCallResult>
    newViewCamera(QString id, bool forceRelay = false,
                  std::optional<QString> password = std::nullopt,
                  std::optional<bool> isSharedPassword = std::nullopt,
                  std::optional<QString> connToken = std::nullopt);
    QCoro::Task<MultiWindowCallResult>
    newPortForward(QString id, bool isRDP, bool forceRelay = false,
                   std::optional<QString> password = std::nullopt,
                   std::optional<bool> isSharedPassword = std::nullopt,
                   std::optional<QString> connToken = std::nullopt);
    // A terminal request never becomes a tab of another window: an existing terminal of the
    // peer comes to the front, else a new window opens, just after beforeNewWindow ran.
    QCoro::Task<MultiWindowCallResult>
    newTerminal(QString id, bool forceRelay = false, std::optional<QString> password = std::nullopt,
                std::optional<bool> isSharedPassword = std::nullopt,
                std::optional<QString> connToken = std::nullopt,
                std::function<void()> beforeNewWindow = {});

    struct SessionExtras {
        std::optional<bool> isRDP;
        std::optional<QString> switchUuid;
        std::optional<QString> connToken;
    };
    QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, QString id,
                                                  bool forceRelay,
                                                  std::optional<bool> isSharedPassword,
                                                  std::optional<QString> password,
                                                  SessionExtras extras = {});
    // Opens the session from its window argument: a window of the kind with tabs on, else a
    // hidden one, else a new one.
    QCoro::Task<MultiWindowCallResult> newSession(bool openInTabs, WindowType type,
                                                  QString methodName, QString id, QString argument,
                                                  std::optional<QRectF> screenRect = std::nullopt);
    // Makes a new session window; answers its id.
    QCoro::Task<int> newSessionWindow(WindowType type, QString id, QString argument,
                                      bool hasScreenRect);

    QCoro::Task<> moveTabToNewWindow(int windowId, QString peerId, QString sessionId,
                                     WindowType type);
    QCoro::Task<> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                     std::optional<QRectF> screenRect, int windowType);

signals:
    // A session window was made (its id and window argument).
    void sessionWindowCreated(int windowId, const QString &argument);

private:
    QList<int> *listOf(WindowType type);
    QCoro::Task<> notifyActiveWindow();
    QCoro::Task<> closeWindows(WindowType type);
    // Asks the windows in order with the method; true when one replied true.
    QCoro::Task<bool> askWindows(QList<int> ids, QString method, QVariant argument);

    WindowContext &m_context;
    QList<int> m_inactiveWindowIds;
    QList<int> m_activeWindowIds;
    QList<ActiveWindowListener> m_activeWindowCallbacks;
    QHash<int, QList<int>> m_windowIds; // by WindowType
    MethodHandler m_handler;
};

} // namespace kv
