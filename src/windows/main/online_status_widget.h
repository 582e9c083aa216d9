// OnlineStatusWidget: the service status line. It polls the core's connection status once a
// second into the window's StateGlobal and shows a coloured dot and a text: whether the
// incoming-session service runs and whether the core reached its rendezvous server. While
// the service is stopped it offers a "Start service" link.
#pragma once

#include "models/window/state_model.h"

#include <QColor>
#include <QPointer>
#include <QProperty>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace kv {

class WindowContext;

// The tag under which the home page registers the service-stopped flag (a QProperty<bool>
// mirroring the option "stop-service") in the window's shared registry.
inline constexpr const char *kStopServiceTag = "stop-service";

struct OnlineStatus {
    QRgb dot;
    QString textKey; // untranslated
};

// The dot and text for a service state: a stopped service wins over the status.
OnlineStatus onlineStatusFor(bool serviceStopped, SvcStatus status);

// Applies one reply of the core's connection status to the state: "status_num" sets the
// service status, an integer "video_conn_count" the video-connection count. A reply that is
// not an object or has no integer "status_num" changes nothing and answers false.
bool applyConnectStatus(StateGlobal &state, const QString &reply);

// The service-stopped flag of the window's registry, registered when none is yet.
std::shared_ptr<QProperty<bool>> serviceStoppedFlag(WindowContext &context);

class OnlineStatusWidget : public QWidget {
    Q_OBJECT

public:
    // incomingOnly: the column layout of builds that only accept sessions. onTextBuilt,
    // when given, runs each time the status text is built.
    OnlineStatusWidget(WindowContext &context, bool incomingOnly,
                       std::function<void()> onTextBuilt = {}, QWidget *parent = nullptr);

    // One poll of the core's connection status.
    QCoro::Task<> updateStatus();

private:
    void rebuild();
    void startServiceClicked();

    WindowContext &m_context;
    std::function<void()> m_onTextBuilt;
    std::shared_ptr<QProperty<bool>> m_stopped;
    QPropertyNotifier m_stoppedNotifier;
    QPropertyNotifier m_statusNotifier;
    QWidget *m_dot;
    QLabel *m_text;
    QLabel *m_link;
    QTimer *m_timer = nullptr;
};

} // namespace kv
