/*
 * Opens, finds and closes the windows that hold sessions, and tracks which of them are shown. Each
 * session kind has a list of window ids in order of creation; two further lists hold the active
 * and the hidden ids, and registering or unregistering a window runs the listeners. Opening builds
 * a JSON argument, may ask existing windows whether they already have the peer, and ends in an
 * existing window, a hidden one or a new one. Windows are reached by id through MultiWindowHost,
 * and a coroutine that needs the manager after a wait must first check that it still exists.
 */
#include "models/window/multi_window_manager.h"

#include "models/window/option_helpers.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/multi_window_host.h"
#include "platform/window_manager.h"
#include "utils/debug_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace kv {

namespace {

// A JSON object written with its keys in the order they were added (QJsonObject sorts
// them).
class OrderedJson {
public:
    // QJsonDocument writes only arrays and objects, so the value is wrapped in an array and the
    // brackets are cut off again: ["a"] leaves "a" with its quotes and escapes in place.
    OrderedJson &add(const QString &key, const QJsonValue &value)
    {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return addRaw(key, QString::fromUtf8(array.mid(1, array.size() - 2)));
    }
    // Unset leaves the key out altogether, where addNullable writes it with null; the reader of
    // the argument sees the difference.
    template <typename T>
    OrderedJson &addOptional(const QString &key, const std::optional<T> &value)
    {
        return value ? add(key, QJsonValue(*value)) : *this;
    }
    // The key is written in every case, so its place in the text does not depend on the value.
    template <typename T>
    OrderedJson &addNullable(const QString &key, const std::optional<T> &value)
    {
        return add(key, value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    }
    // Only the key is encoded here: raw must be valid JSON already. Nothing looks for an earlier
    // member of the same name, so a key added twice appears twice.
    OrderedJson &addRaw(const QString &key, const QString &raw)
    {
        const QByteArray name = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        m_members << QString::fromUtf8(name.mid(1, name.size() - 2)) + u':' + raw;
        return *this;
    }
    QString text() const { return u'{' + m_members.join(u',') + u'}'; }

private:
    QStringList m_members;
};

// {"l", "t", "r", "b"} with every value written as a floating-point number.
QString screenRectText(const QRectF &rect)
{
    // The numbers go in raw because QJsonDocument would write a whole double such as 100.0 as 100.
    return OrderedJson()
        .addRaw(QStringLiteral("l"), doubleText(rect.left()))
        .addRaw(QStringLiteral("t"), doubleText(rect.top()))
        .addRaw(QStringLiteral("r"), doubleText(rect.right()))
        .addRaw(QStringLiteral("b"), doubleText(rect.bottom()))
        .text();
}

// The main window is missing on purpose of the lookup: listOf gives null for a kind outside this
// list. closeAllSubWindows starts closing in this order.
const QList<WindowType> kSessionKinds{WindowType::RemoteDesktop, WindowType::FileTransfer,
                                      WindowType::ViewCamera, WindowType::PortForward,
                                      WindowType::Terminal};

// Only a true of type bool counts as a yes. QVariant::toBool alone would also accept a number such
// as 1 or a non-empty text.
bool isTrue(const QVariant &reply)
{
    return reply.typeId() == QMetaType::Bool && reply.toBool();
}

} // namespace

KalvenorMultiWindowManager::KalvenorMultiWindowManager(WindowContext &context) : m_context(context)
{}

QList<int> *KalvenorMultiWindowManager::listOf(WindowType type)
{
    if (!kSessionKinds.contains(type))
        return nullptr;
    // The first use of a kind creates its empty list, so the pointer is never null for a session
    // kind. It points into the map, so use it at once and do not keep it across a wait.
    return &m_windowIds[int(type)];
}

QList<int> KalvenorMultiWindowManager::findWindowsByType(WindowType type) const
{
    // The main window is in no list; its fixed id is the answer.
    if (type == WindowType::Main)
        return {kMainWindowId};
    // Returned by value, so callers can loop over it with waits in between while windows are added
    // to or cleared from the stored list.
    return m_windowIds.value(int(type));
}

void KalvenorMultiWindowManager::clearWindowType(WindowType type)
{
    if (QList<int> *list = listOf(type))
        list->clear();
}

void KalvenorMultiWindowManager::watchActiveWindows(ActiveWindowListener listener)
{
    m_activeWindowCallbacks.append(std::move(listener));
}

QCoro::Task<> KalvenorMultiWindowManager::notifyActiveWindow()
{
    // The copy keeps the loop valid when a listener adds another one during a wait; the new one is
    // first called at the next change. The listeners run one after the other, each finished before
    // the next starts.
    const QList<ActiveWindowListener> callbacks = m_activeWindowCallbacks;
    for (const ActiveWindowListener &callback : callbacks)
        co_await callback();
}

QCoro::Task<> KalvenorMultiWindowManager::registerActiveWindow(int windowId)
{
    // A "show" queued by a window that has been closed since must not count it as shown:
    // the run would never end.
    if (windowId != kMainWindowId && !MultiWindowHost::instance().hasWindow(windowId))
        co_return;
    // Registering a window again does not add it twice.
    if (!m_activeWindowIds.contains(windowId))
        m_activeWindowIds.append(windowId);
    // An id is in at most one of the two lists: each of register and unregister takes it out of
    // the other.
    m_inactiveWindowIds.removeAll(windowId);
    co_await notifyActiveWindow();
}

QCoro::Task<> KalvenorMultiWindowManager::unregisterActiveWindow(int windowId)
{
    m_activeWindowIds.removeAll(windowId);
    // The hidden list is where a new session looks for a window to reuse, so the main window stays
    // out of it.
    if (windowId != kMainWindowId && !m_inactiveWindowIds.contains(windowId))
        m_inactiveWindowIds.append(windowId);
    co_await notifyActiveWindow();
}

void KalvenorMultiWindowManager::installMethodHandler(MethodHandler handler)
{
    m_handler = std::move(handler);
}

QCoro::Task<QVariant> KalvenorMultiWindowManager::handleMethod(int fromWindowId, QString method,
                                                               QVariant argument)
{
    // Without a handler the caller gets an invalid QVariant in place of an answer.
    if (!m_handler)
        co_return QVariant();
    // Copy the handler: a call may install another one while it runs.
    const MethodHandler handler = m_handler;
    co_return co_await handler(fromWindowId, std::move(method), std::move(argument));
}

QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::call(WindowType type, QString method,
                                                                    QVariant argument)
{
    const QList<int> ids = findWindowsByType(type);
    // With no window of the kind nothing is sent, and the result is the empty default.
    if (ids.isEmpty())
        co_return MultiWindowCallResult{};
    // The first active window in order of creation gets the call, and the first of all if none is
    // active: for ids 3, 5 and 7 with 5 and 7 active the target is 5, with none active it is 3.
    int target = ids.first();
    for (int id : ids) {
        if (m_activeWindowIds.contains(id)) {
            target = id;
            break;
        }
    }
    const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
        target, std::move(method), std::move(argument), m_context.windowId());
    co_return MultiWindowCallResult{reply};
}

QCoro::Task<bool> KalvenorMultiWindowManager::askWindows(QList<int> ids, QString method,
                                                         QVariant argument)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    // The windows are asked one at a time and the first yes ends the round, so later windows never
    // see the request. Method and argument are passed as copies because the next turn needs them
    // again.
    for (int id : ids) {
        const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
            id, method, argument, m_context.windowId());
        // This false does not mean that every window said no, so callers test their own guard
        // before they act on it.
        if (!alive)
            co_return false;
        if (isTrue(reply))
            co_return true;
    }
    co_return false;
}

// --- Closing ---

QCoro::Task<> KalvenorMultiWindowManager::closeWindows(WindowType type)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    // A copy taken before the first wait; the loop and its test for the last window rely on it
    // staying the same.
    const QList<int> ids = findWindowsByType(type);
    if (type == WindowType::Main || ids.isEmpty())
        co_return;
    MultiWindowHost &host = MultiWindowHost::instance();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const int id = ids.at(i);
        // Of the terminal windows only the last one saves its position: with ids 4, 6 and 9 that
        // is 9. For the other kinds every window saves its own.
        if (type != WindowType::Terminal || i == ids.size() - 1) {
            debugPrint(QStringLiteral("closing multi window, type: WindowType.%1 id: %2")
                           .arg(windowTypeName(type))
                           .arg(id));
            // Written at once: the run ends right after the windows are closed.
            co_await saveWindowPosition(m_context, type, id, true);
            if (!alive)
                co_return;
        }
        try {
            // The prevention of closing has to be lifted before the window is told to close.
            if (WindowManager *window = host.window(id))
                window->setPreventClose(false);
            host.closeWindow(id);
        } catch (const std::exception &e) {
            // A failure ends the work for this kind: the windows after it are not closed and the
            // list is not cleared.
            debugPrint(QString::fromUtf8(e.what()));
            co_return;
        }
        // Taken out directly, not through unregisterActiveWindow, so the closed window does not
        // join the hidden ones and no listener runs.
        m_activeWindowIds.removeAll(id);
    }
    clearWindowType(type);
}

QCoro::Task<> KalvenorMultiWindowManager::closeAllSubWindows()
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    // Every kind starts closing at once (a task runs until its first wait when made); the
    // close completes when all of them have.
    std::vector<QCoro::Task<>> closing;
    for (WindowType type : kSessionKinds)
        closing.push_back(closeWindows(type));
    for (QCoro::Task<> &kind : closing)
        co_await std::move(kind);
    // Tested only after all the tasks have been awaited, because they must finish before the
    // vector that owns them goes.
    if (!alive)
        co_return;
    // A window the manager did not make (none in the program) goes too.
    MultiWindowHost &host = MultiWindowHost::instance();
    for (int id : host.subWindowIds()) {
        if (WindowManager *window = host.window(id))
            window->setPreventClose(false);
        host.closeWindow(id);
        m_activeWindowIds.removeAll(id);
    }
}

// --- Window coordinates ---

QCoro::Task<QStringList> KalvenorMultiWindowManager::getOtherRemoteWindowCoords(int windowId)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    QStringList coords;
    const QList<int> ids = findWindowsByType(WindowType::RemoteDesktop);
    // Only shown windows other than the given one are asked, one after another, so the texts come
    // in order of creation.
    for (int id : ids) {
        if (id == windowId || !m_activeWindowIds.contains(id))
            continue;
        const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
            id, QStringLiteral("remote_window_coords"), QString(), m_context.windowId());
        // When the manager is gone, what has been gathered so far is still returned.
        if (!alive)
            co_return coords;
        // A window that has no coordinates to give answers with a null value and is left out.
        if (!reply.isNull())
            coords << reply.toString();
    }
    co_return coords;
}

QCoro::Task<QList<QJsonObject>> KalvenorMultiWindowManager::getOtherRemoteWindowCoordsFromMain()
{
    QList<QJsonObject> coords;
    const QVariant reply = co_await MultiWindowHost::instance().invokeMethod(
        kMainWindowId, QStringLiteral("remote_window_coords"),
        QString::number(m_context.windowId()), m_context.windowId());
    // The reply is parsed twice: it is a JSON array whose items are texts, each holding an object
    // of its own. A reply that cannot be read gives an empty list, an item that cannot be read an
    // empty object.
    const QJsonArray list = QJsonDocument::fromJson(reply.toString().toUtf8()).array();
    for (const QJsonValue &item : list)
        coords << QJsonDocument::fromJson(item.toString().toUtf8()).object();
    co_return coords;
}

// --- Opening sessions ---

QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::newRemoteDesktop(
    QString id, bool forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> switchUuid)
{
    // A local: GCC 12 destroys an aggregate temporary of a co_await expression twice.
    SessionExtras extras;
    extras.switchUuid = std::move(switchUuid);
    co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"),
                                  std::move(id), forceRelay, isSharedPassword, std::move(password),
                                  std::move(extras));
}

QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::newFileTransfer(
    QString id, bool forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken)
{
    // A local: GCC 12 destroys an aggregate temporary of a co_await expression twice.
    SessionExtras extras;
    extras.connToken = std::move(connToken);
    co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"),
                                  std::move(id), forceRelay, isSharedPassword, std::move(password),
                                  std::move(extras));
}

QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::newViewCamera(
    QString id, bool forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken)
{
    // A local: GCC 12 destroys an aggregate temporary of a co_await expression twice.
    SessionExtras extras;
    extras.connToken = std::move(connToken);
    co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"),
                                  std::move(id), forceRelay, isSharedPassword, std::move(password),
                                  std::move(extras));
}

QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::newPortForward(
    QString id, bool isRDP, bool forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken)
{
    // A local: GCC 12 destroys an aggregate temporary of a co_await expression twice.
    SessionExtras extras;
    // Set for every port forward, even when false, so the isRDP key is always written; the other
    // kinds leave it unset and their argument has no such key.
    extras.isRDP = isRDP;
    extras.connToken = std::move(connToken);
    co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"),
                                  std::move(id), forceRelay, isSharedPassword, std::move(password),
                                  std::move(extras));
}

// Builds the argument and settles whether tabs are used; the overload after it chooses the window.
// An unset password is written as null, while the other unset optionals have no key at all.
QCoro::Task<MultiWindowCallResult>
KalvenorMultiWindowManager::newSession(WindowType type, QString methodName, QString id,
                                       bool forceRelay, std::optional<bool> isSharedPassword,
                                       std::optional<QString> password, SessionExtras extras)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    const QString argument = OrderedJson()
                                 .add(QStringLiteral("type"), int(type))
                                 .add(QStringLiteral("id"), id)
                                 .addNullable(QStringLiteral("password"), password)
                                 .add(QStringLiteral("forceRelay"), forceRelay)
                                 .addOptional(QStringLiteral("switch_uuid"), extras.switchUuid)
                                 .addOptional(QStringLiteral("isRDP"), extras.isRDP)
                                 .addOptional(QStringLiteral("isSharedPassword"), isSharedPassword)
                                 .addOptional(QStringLiteral("connToken"), extras.connToken)
                                 .text();
    // Unset counts as on.
    const bool openInTabs = type != WindowType::RemoteDesktop || !m_context.hasBind() ||
                            mainGetLocalBoolOptionSync(
                                m_context, QStringLiteral("enable-open-new-connections-in-tabs"));
    const QList<int> ids = findWindowsByType(type);
    // With tabs and a single window the question is needless, since that window gets the session
    // anyway. With two or more, call would choose by which is active, not by which has the peer.
    // Without tabs any window may have the peer, so even a single one is asked.
    if (ids.size() >= 2 || !openInTabs) {
        // A window that has the peer selects its tab and comes to the front.
        if (co_await askWindows(ids, QStringLiteral("active_session"), id))
            co_return MultiWindowCallResult{};
        // askWindows also answers false when the manager has gone, so this must come before the
        // members are used again.
        if (!alive)
            co_return MultiWindowCallResult{};
    }
    co_return co_await newSession(openInTabs, type, std::move(methodName), std::move(id), argument);
}

// With tabs, an existing window of the kind takes the session, otherwise a new one. Without tabs
// the first hidden window takes it, otherwise a new one. Only the tab case hands back a window's
// reply; the other paths return an empty result.
QCoro::Task<MultiWindowCallResult>
KalvenorMultiWindowManager::newSession(bool openInTabs, WindowType type, QString methodName,
                                       QString id, QString argument,
                                       std::optional<QRectF> screenRect)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    const QList<int> ids = findWindowsByType(type);
    if (openInTabs) {
        if (!ids.isEmpty())
            co_return co_await call(type, std::move(methodName), argument);
        co_await newSessionWindow(type, std::move(id), std::move(argument), false);
        co_return MultiWindowCallResult{};
    }
    // The loop waits only after it has found a hidden window, and then it returns, so one window
    // at most is used: of ids 2, 4 and 6 with 4 and 6 hidden, it is 4.
    for (int windowId : ids) {
        if (!m_inactiveWindowIds.contains(windowId))
            continue;
        // A hidden window takes the session.
        if (!screenRect)
            co_await restoreWindowPosition(m_context, type, windowId, id);
        if (!alive)
            co_return MultiWindowCallResult{};
        co_await MultiWindowHost::instance().invokeMethod(windowId, methodName, argument,
                                                          m_context.windowId());
        if (!alive)
            co_return MultiWindowCallResult{};
        // A remote-control window shows itself once it placed its frame.
        if (methodName != u"new_remote_desktop") {
            if (WindowManager *window = MultiWindowHost::instance().window(windowId))
                window->show();
        }
        // Moves the id from the hidden list to the active one, so that the next session does not
        // take the same window.
        co_await registerActiveWindow(windowId);
        co_return MultiWindowCallResult{};
    }
    co_await newSessionWindow(type, std::move(id), std::move(argument), screenRect.has_value());
    co_return MultiWindowCallResult{};
}

// Makes the window, then lists it, announces it and registers it as active, in that order. The
// caller has already decided that no existing window will do.
QCoro::Task<int> KalvenorMultiWindowManager::newSessionWindow(WindowType type, QString id,
                                                              QString argument, bool hasScreenRect)
{
    MultiWindowHost &host = MultiWindowHost::instance();
    const int windowId = host.createWindow(argument);
    if (WindowManager *window = host.window(windowId)) {
        // With a screen rectangle no frame is set here, as the argument itself carries the
        // rectangle. Otherwise the size grows by 20 with each id, so window 3 starts at 1340 by
        // 780 before it is centred, and windows do not cover one another exactly.
        if (!hasScreenRect) {
            window->setFrame(QRect(0, 0, 1280 + 20 * windowId, 720 + 20 * windowId));
            window->center();
        }
        window->setTitle(getWindowNameWithId(m_context, id, type));
    }
    // Shown from the event loop, after the steps below have run up to their first wait. The window
    // is looked up again by its id since it may be closed by then, and with this as context the
    // timer is dropped if the manager is destroyed.
    QTimer::singleShot(0, this, [windowId] {
        if (WindowManager *window = MultiWindowHost::instance().window(windowId))
            window->show();
    });
    // In the kind's list before anything is awaited, so that a request that comes in
    // meanwhile finds the window.
    if (QList<int> *list = listOf(type))
        list->append(windowId);
    // A slot run by this signal already finds the window through its kind, but not yet among the
    // active ones.
    emit sessionWindowCreated(windowId, argument);
    co_await registerActiveWindow(windowId);
    co_return windowId;
}

// Does not read the option for tabs: a request that no terminal window claims always gets a new
// window, and hidden windows are not reused.
QCoro::Task<MultiWindowCallResult> KalvenorMultiWindowManager::newTerminal(
    QString id, bool forceRelay, std::optional<QString> password,
    std::optional<bool> isSharedPassword, std::optional<QString> connToken,
    std::function<void()> beforeNewWindow)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    // Windows are listed in order of creation, so ids 2, 5 and 8 are asked as 8, 5, 2 and the
    // newest one that has the peer takes the request.
    QList<int> newestFirst = findWindowsByType(WindowType::Terminal);
    std::reverse(newestFirst.begin(), newestFirst.end());
    if (co_await askWindows(newestFirst, QStringLiteral("active_session"), id))
        co_return MultiWindowCallResult{};
    if (!alive)
        co_return MultiWindowCallResult{};
    // Differs from newSession in that an unset isSharedPassword or connToken is written as null
    // and not left out.
    const QString argument = OrderedJson()
                                 .add(QStringLiteral("type"), int(WindowType::Terminal))
                                 .add(QStringLiteral("id"), id)
                                 .addNullable(QStringLiteral("password"), password)
                                 .add(QStringLiteral("forceRelay"), forceRelay)
                                 .addNullable(QStringLiteral("isSharedPassword"), isSharedPassword)
                                 .addNullable(QStringLiteral("connToken"), connToken)
                                 .text();
    // Called only once it is settled that a window will be made, and before it exists; the
    // callback may be empty.
    if (beforeNewWindow)
        beforeNewWindow();
    co_await newSessionWindow(WindowType::Terminal, std::move(id), argument, false);
    co_return MultiWindowCallResult{};
}

QCoro::Task<> KalvenorMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId,
                                                             QString sessionId, WindowType type)
{
    // Only these two kinds can be moved; for another one nothing happens.
    if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera)
        co_return;
    const QString argument = OrderedJson()
                                 .add(QStringLiteral("type"), int(type))
                                 .add(QStringLiteral("id"), peerId)
                                 .add(QStringLiteral("tab_window_id"), windowId)
                                 .add(QStringLiteral("session_id"), sessionId)
                                 .text();
    const QString method = type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop")
                                                             : QStringLiteral("new_view_camera");
    // Calls the inner overload directly, past the active_session question: the window that has the
    // peer now could claim it, and the tab would not move. The tab goes to a hidden window or a
    // new one.
    co_await newSession(false, type, method, std::move(peerId), argument);
}

QCoro::Task<> KalvenorMultiWindowManager::openMonitorSession(int windowId, QString peerId,
                                                             int display, int displayCount,
                                                             std::optional<QRectF> screenRect,
                                                             int windowType)
{
    QPointer<KalvenorMultiWindowManager> alive(this);
    // The camera kind for 3, the remote-control kind for any other number: the new window
    // is always one that can show a monitor.
    const WindowType type = windowType == int(WindowType::ViewCamera) ? WindowType::ViewCamera
                                                                      : WindowType::RemoteDesktop;
    const QList<int> ids = findWindowsByType(type);
    // With fewer than two windows of the kind nobody is asked. A window that answers true has
    // taken the display, and no other window is used.
    if (ids.size() >= 2) {
        const QString ask = OrderedJson()
                                .add(QStringLiteral("id"), peerId)
                                .add(QStringLiteral("display"), display)
                                .text();
        if (co_await askWindows(ids, QStringLiteral("active_display_session"), ask))
            co_return;
        if (!alive)
            co_return;
    }
    QJsonArray displays;
    // -1 stands for all monitors: with a displayCount of 3 the list is [0,1,2], while display 1
    // gives [1]. The argument carries the -1 itself as well, under its own key.
    if (display == -1) {
        for (int i = 0; i < displayCount; ++i)
            displays.append(i);
    } else {
        displays.append(display);
    }
    OrderedJson argument;
    argument.add(QStringLiteral("type"), int(type))
        .add(QStringLiteral("id"), peerId)
        .add(QStringLiteral("tab_window_id"), windowId)
        .add(QStringLiteral("display"), display)
        .add(QStringLiteral("displays"), displays);
    if (screenRect)
        argument.addRaw(QStringLiteral("screen_rect"), screenRectText(*screenRect));
    const QString method = type == WindowType::ViewCamera ? QStringLiteral("new_view_camera")
                                                          : QStringLiteral("new_remote_desktop");
    // The rectangle is passed on beside the argument because its presence keeps newSession from
    // restoring a saved position and a new window from being sized and centred.
    co_await newSession(false, type, method, std::move(peerId), argument.text(), screenRect);
}

} // namespace kv
