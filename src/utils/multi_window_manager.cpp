/*
 * Keeps two sets of window ids, shown and hidden, and a list of session requests. handleMethod
 * turns messages from other windows into registerActiveWindow and unregisterActiveWindow, which
 * update the sets first and then await the listeners one after another. The session methods each
 * fill a SessionRequest and pass it to newSession, which stores it and emits sessionRequested. The
 * context is held by reference and must outlive the manager.
 */
#include "utils/multi_window_manager.h"

#include "desktop/widgets/refresh_wrapper.h"
#include "platform/multi_window_host.h"
#include "window_context.h"

#include <QPointer>

namespace kv {

KalvenorMultiWindowManager::KalvenorMultiWindowManager(WindowContext &context) : m_context(context)
{}

void KalvenorMultiWindowManager::addActiveWindowListener(ActiveWindowListener listener)
{
    m_listeners.append(std::move(listener));
}

// Listeners run in the order they were added, each finishing before the next starts; an exception
// from one ends the round.
QCoro::Task<> KalvenorMultiWindowManager::notifyListeners()
{
    // Iterates over a copy, because a listener may suspend and m_listeners may grow meanwhile,
    // which would invalidate the loop's iterators. A listener added during a round is first called
    // in the next one.
    const QList<ActiveWindowListener> listeners = m_listeners;
    for (const ActiveWindowListener &listener : listeners)
        co_await listener();
}

// An id is moved between the sets before the first await, so listeners see the new state and no id
// is in both. They are called even when the id was already active.
QCoro::Task<> KalvenorMultiWindowManager::registerActiveWindow(int windowId)
{
    m_activeWindows.insert(windowId);
    m_inactiveWindows.remove(windowId);
    co_await notifyListeners();
}

QCoro::Task<> KalvenorMultiWindowManager::unregisterActiveWindow(int windowId)
{
    m_activeWindows.remove(windowId);
    // The main window is not a session window kept for reuse, so its id leaves the active set
    // without entering the inactive one.
    if (windowId != kMainWindowId)
        m_inactiveWindows.insert(windowId);
    co_await notifyListeners();
}

// Only the inactive set is emptied here; an id leaves the active set through
// unregisterActiveWindow alone.
QCoro::Task<> KalvenorMultiWindowManager::closeAllSubWindows()
{
    MultiWindowHost &host = MultiWindowHost::instance();
    for (int id : host.subWindowIds())
        host.closeWindow(id);
    m_inactiveWindows.clear();
    co_return;
}

QCoro::Task<> KalvenorMultiWindowManager::newSession(SessionRequest request)
{
    // Stored before the signal, which carries no argument: a directly connected slot finds the new
    // request last in sessionRequests().
    m_sessionRequests.append(std::move(request));
    emit sessionRequested();
    co_return;
}

namespace {
using SessionRequest = KalvenorMultiWindowManager::SessionRequest;

// Fills the fields that the session kinds share. type has no default in the struct, so it must be
// set here; the fields not named keep theirs, such as isRdp false and switchUuid none.
SessionRequest sessionRequest(WindowType type, QString peerId, std::optional<QString> password,
                              std::optional<bool> forceRelay)
{
    SessionRequest request;
    request.type = type;
    request.peerId = std::move(peerId);
    request.password = std::move(password);
    request.forceRelay = forceRelay;
    return request;
}
} // namespace

// Like the other session methods, takes its arguments by value: a coroutine keeps such copies in
// its own frame, while a reference could dangle after a suspension.
QCoro::Task<> KalvenorMultiWindowManager::newRemoteDesktop(QString peerId,
                                                           std::optional<QString> password,
                                                           std::optional<QString> switchUuid,
                                                           std::optional<bool> forceRelay)
{
    SessionRequest request = sessionRequest(WindowType::RemoteDesktop, std::move(peerId),
                                            std::move(password), forceRelay);
    request.switchUuid = std::move(switchUuid);
    co_await newSession(std::move(request));
}

QCoro::Task<> KalvenorMultiWindowManager::newFileTransfer(QString peerId,
                                                          std::optional<QString> password,
                                                          std::optional<bool> forceRelay)
{
    SessionRequest request = sessionRequest(WindowType::FileTransfer, std::move(peerId),
                                            std::move(password), forceRelay);
    co_await newSession(std::move(request));
}

QCoro::Task<> KalvenorMultiWindowManager::newViewCamera(QString peerId,
                                                        std::optional<QString> password,
                                                        std::optional<bool> forceRelay)
{
    SessionRequest request =
        sessionRequest(WindowType::ViewCamera, std::move(peerId), std::move(password), forceRelay);
    co_await newSession(std::move(request));
}

QCoro::Task<> KalvenorMultiWindowManager::newPortForward(QString peerId, bool isRdp,
                                                         std::optional<QString> password,
                                                         std::optional<bool> forceRelay)
{
    SessionRequest request =
        sessionRequest(WindowType::PortForward, std::move(peerId), std::move(password), forceRelay);
    // Sets apart the two uses of a PortForward window, which share one window type.
    request.isRdp = isRdp;
    co_await newSession(std::move(request));
}

QCoro::Task<> KalvenorMultiWindowManager::newTerminal(QString peerId,
                                                      std::optional<QString> password,
                                                      std::optional<bool> forceRelay,
                                                      bool isTerminalAdmin)
{
    SessionRequest request =
        sessionRequest(WindowType::Terminal, std::move(peerId), std::move(password), forceRelay);
    request.isTerminalAdmin = isTerminalAdmin;
    co_await newSession(std::move(request));
}

QCoro::Task<QVariant> KalvenorMultiWindowManager::handleMethod(int fromWindowId, QString method,
                                                               QVariant argument)
{
    Q_UNUSED(fromWindowId);
    // An argument that is not a map, or has no id, gives -1 and fails the id tests below. "show"
    // with {"id": 3} makes 3 active and answers true once the listeners are done.
    const int id = argument.toMap().value(QStringLiteral("id"), -1).toInt();
    if (method == u"show" && id >= 0) {
        co_await registerActiveWindow(id);
        co_return true;
    }
    if (method == u"hide" && id >= 0) {
        co_await unregisterActiveWindow(id);
        co_return true;
    }
    if (method == u"rebuild") {
        // find gives a pointer to the registered RefreshWrapper pointer, hence the double
        // dereference. With none registered nothing is rebuilt, and the answer is still true.
        if (auto *wrapper = m_context.registry().find<RefreshWrapper *>())
            (*wrapper)->rebuild();
        co_return true;
    }
    // An invalid QVariant answers an unknown method, and a "show" or "hide" without a usable id.
    co_return QVariant();
}

} // namespace kv
