// The dialogs a remote-control session's toolbar opens for its session: custom image quality
// and frame rate, trackpad speed, the audit note, the remote OS password and account,
// restarting the remote device and switching sides. Each is shown on the session's dialog
// manager without a tag; every value it stores is stored for the session's peer in the core.
#pragma once

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QSlider;
class QTimer;

namespace kv {

class FFI;
class OverlayDialogManager;
class PeerInfo;
class WindowContext;

// The quality row (a slider 10..100, or 10..2000 with "More" ticked when the larger range is
// offered) and, when shown, the frame-rate row (5..120). Each setter receives its value 1 s
// after the last change of its slider.
class CustomImageQualityWidget : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        std::function<void(double fps)> setFps;
        std::function<void(double quality)> setQuality;
        bool showFps = true;
        bool showMoreQuality = true;
        double fps = 30;
        double quality = 50;
    };
    CustomImageQualityWidget(WindowContext &context, Fields fields, QWidget *parent = nullptr);

    QSlider *qualitySlider() const { return m_quality; }
    QSlider *fpsSlider() const { return m_fps; }
    QCheckBox *moreBox() const { return m_more; }

private:
    void qualityRange();

    Fields m_fields;
    QSlider *m_quality = nullptr;
    QLabel *m_qualityValue = nullptr;
    QCheckBox *m_more = nullptr;
    QSlider *m_fps = nullptr;
    QLabel *m_fpsValue = nullptr;
    QTimer *m_qualityTimer = nullptr;
    QTimer *m_fpsTimer = nullptr;
};

void customImageQualityDialog(const QUuid &sessionId, const QString &peerId, FFI &ffi);
void trackpadSpeedDialog(const QUuid &sessionId, FFI &ffi);
void showAuditDialog(FFI &ffi);
// login: a non-empty password is also typed into the peer's login screen. Without a stored
// password the peer option "os-password" is read. onClosed runs when the dialog closes
// through its buttons or keys.
void showSetOSPassword(const QUuid &sessionId, bool login, OverlayDialogManager &dialogManager,
                       std::optional<QString> storedPassword, std::function<void()> onClosed);
void showSetOSAccount(const QUuid &sessionId, OverlayDialogManager &dialogManager);
// Completes when the dialog closed (and the restart, when confirmed, was asked for).
QCoro::Task<> showRestartRemoteDevice(const PeerInfo &peerInfo, const QString &peerId,
                                      const QUuid &sessionId, OverlayDialogManager &dialogManager);
void showConfirmSwitchSidesDialog(const QUuid &sessionId, const QString &peerId,
                                  OverlayDialogManager &dialogManager);

} // namespace kv
