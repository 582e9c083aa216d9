// KalvenorMultiWindowManager: a window's view of the multi-window facility. The main
// window keeps the set of shown window ids (0 is the main window itself) and tells its
// active-window listeners when it changes; session windows are kept hidden for reuse.
#pragma once

#include "consts.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

class KalvenorMultiWindowManager : public QObject {
    Q_OBJECT

public:
    using ActiveWindowListener = std::function<QCoro::Task<>()>;

    explicit KalvenorMultiWindowManager(WindowContext &context);

    const QSet<int> &activeWindows() const { return m_activeWindows; }
    const QSet<int> &inactiveWindows() const { return m_inactiveWindows; }
    void addActiveWindowListener(ActiveWindowListener listener);

    QCoro::Task<> registerActiveWindow(int windowId);
    QCoro::Task<> unregisterActiveWindow(int windowId);

    // Closes every session window and completes when all are closed.
    QCoro::Task<> closeAllSubWindows();

    // Opens or reuses a session window of the kind and starts the session in it. Until the
    // session windows are built this records the request and answers it as done.
    struct SessionRequest {
        WindowType type;
        QString peerId;
        std::optional<QString> password;
        std::optional<QString> switchUuid;
        std::optional<bool> forceRelay;
        bool isRdp = false;
        std::optional<bool> isSharedPassword;
        std::optional<QString> connToken;
        // A terminal opened as administrator (a link's "--terminal-admin").
        bool isTerminalAdmin = false;
    };
    QCoro::Task<> newSession(SessionRequest request);

    // The session kinds by name; a password, token or relay flag that is none stays none.
    QCoro::Task<> newRemoteDesktop(QString peerId, std::optional<QString> password = std::nullopt,
                                   std::optional<QString> switchUuid = std::nullopt,
                                   std::optional<bool> forceRelay = std::nullopt);
    QCoro::Task<> newFileTransfer(QString peerId, std::optional<QString> password = std::nullopt,
                                  std::optional<bool> forceRelay = std::nullopt);
    QCoro::Task<> newViewCamera(QString peerId, std::optional<QString> password = std::nullopt,
                                std::optional<bool> forceRelay = std::nullopt);
    QCoro::Task<> newPortForward(QString peerId, bool isRdp,
                                 std::optional<QString> password = std::nullopt,
                                 std::optional<bool> forceRelay = std::nullopt);
    QCoro::Task<> newTerminal(QString peerId, std::optional<QString> password = std::nullopt,
                              std::optional<bool> forceRelay = std::nullopt,
                              bool isTerminalAdmin = false);
    const QList<SessionRequest> &sessionRequests() const { return m_sessionRequests; }

    // The main window's answer to a named method call from another window: "show" and
    // "hide" with {"id": window id} report a session window's visibility, "rebuild"
    // rebuilds the window.
    QCoro::Task<QVariant> handleMethod(int fromWindowId, QString method, QVariant argument);

signals:
    void sessionRequested();

private:
    QCoro::Task<> notifyListeners();

    WindowContext &m_context;
    QSet<int> m_activeWindows;
    QSet<int> m_inactiveWindows;
    QList<ActiveWindowListener> m_listeners;
    QList<SessionRequest> m_sessionRequests;
};

} // namespace kv
