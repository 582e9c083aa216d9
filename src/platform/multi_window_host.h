// The in-process multi-window facility: every top-level window of the main process has an
// id (the main window is 0). It creates session windows from an argument string, lists the
// ids, carries named method calls between windows with their replies, and controls a window
// by id through that window's WindowManager. One host per process.
#pragma once

#include "platform/window_manager.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace kv {

class MultiWindowHost : public QObject {
    Q_OBJECT

public:
    // A window's answer to a named method call from another window (or itself).
    using MethodHandler =
        std::function<QCoro::Task<QVariant>(int fromWindowId, QString method, QVariant argument)>;
    // Builds window `id` from its argument string: the entry dispatch of
    // "multi_window <id> <argument>" on a new window context, which then registers itself.
    using WindowFactory = std::function<void(int id, const QString &argument)>;

    static MultiWindowHost &instance();

    void setWindowFactory(WindowFactory factory) { m_factory = std::move(factory); }

    // Creates a session window; answers its new id.
    int createWindow(const QString &argument);

    // Called by each window as it starts and as it goes. The host keeps `owner` alive until
    // the window is closed.
    void registerWindow(int id, WindowManager *manager, MethodHandler handler,
                        std::shared_ptr<QObject> owner = {});
    void unregisterWindow(int id);
    // Keeps `owner` alive for as long as window `id` is registered.
    void adoptWindow(int id, std::shared_ptr<QObject> owner);

    QList<int> windowIds() const;
    // Every window but the main one.
    QList<int> subWindowIds() const;
    bool hasWindow(int id) const { return m_windows.count(id) != 0; }

    // Calls `method` on window `target` on a later turn of the event loop, never
    // re-entrantly, also when a window calls itself. A closed or unknown window answers a
    // null value.
    QCoro::Task<QVariant> invokeMethod(int target, QString method, QVariant argument,
                                       int fromWindowId = 0);

    // The window manager of window `id`, or null when there is no such window.
    WindowManager *window(int id) const;

    // Closes window `id`: its manager closes it and the host forgets it.
    void closeWindow(int id);

    // Forgets every window (tests).
    void reset();

signals:
    void windowRegistered(int id);
    void windowUnregistered(int id);

private:
    struct Window {
        WindowManager *manager = nullptr;
        MethodHandler handler;
        std::shared_ptr<QObject> owner;
    };

    WindowFactory m_factory;
    std::map<int, Window> m_windows;
    int m_nextId = 1;
};

} // namespace kv
