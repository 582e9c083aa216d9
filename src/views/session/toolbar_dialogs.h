// The dialogs a remote-control session's toolbar opens for its session: custom image quality
// and frame rate, trackpad speed, the audit note, the remote OS password and account,
// restarting the remote device and switching sides. Each is shown on the session's dialog
// manager without a tag; every value it stores is stored for the session's peer in the core.
#pragma once

#include "views/controls/setting_widgets.h"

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
