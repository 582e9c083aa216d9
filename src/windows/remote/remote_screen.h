// The root views of the remote-control and camera-view windows: each initialises the local
// input source and shows the window's tab page with the window's arguments.
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace kv {

class ConnectionTabPage;
class WindowContext;

class DesktopRemoteScreen : public QWidget {
    Q_OBJECT
public:
    DesktopRemoteScreen(WindowContext &context, const QJsonObject &params,
                        QWidget *parent = nullptr);
    ConnectionTabPage &tabPage() const { return *m_tabPage; }

protected:
    DesktopRemoteScreen(WindowContext &context, const QJsonObject &params, bool camera,
                        QWidget *parent);

private:
    ConnectionTabPage *m_tabPage;
};

class DesktopViewCameraScreen : public DesktopRemoteScreen {
    Q_OBJECT
public:
    DesktopViewCameraScreen(WindowContext &context, const QJsonObject &params,
                            QWidget *parent = nullptr);
};

} // namespace kv
