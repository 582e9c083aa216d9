// The elevation and connection-state dialogs of a session: asking the peer to elevate the
// session, waiting for its elevation prompt, a failed elevation, blocked input, waiting for
// the remote user to accept, choosing one of the peer's OS sessions, and confirming the
// close. Shown on the session's dialog manager under tags made from the session id.
#pragma once

#include <QString>
#include <QUuid>

namespace kv {

class OverlayDialogManager;
class WindowContext;

// The tag of a session dialog: the session id's text form, "-" and the name.
QString sessionDialogTag(const QUuid &sessionId, const QString &name);

void showRequestElevationDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager);
void showWaitUacDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                       const QString &type);
void showElevationError(const QUuid &sessionId, const QString &type, const QString &title,
                        const QString &text, OverlayDialogManager &dialogManager);
// Nothing while the request or the waiting dialog of the session is shown.
void showOnBlockDialog(const QUuid &sessionId, const QString &type, const QString &title,
                       const QString &text, OverlayDialogManager &dialogManager);
void showWaitAcceptDialog(const QString &type, const QString &title, const QString &text,
                          OverlayDialogManager &dialogManager);
// sessionsJson: [{"sid", "name"}, ...]; nothing is shown for an empty or unreadable list.
void showWindowsSessionsDialog(const QString &title, const QString &text,
                               OverlayDialogManager &dialogManager, const QUuid &sessionId,
                               const QString &sessionsJson);
// Asks whether to close the session; OK closes its tab.
void clientClose(const QUuid &sessionId, OverlayDialogManager &dialogManager);

// Makes the session model open the login, elevation and connection-state dialogs of this
// window (instead of plain message boxes), registers the file-transfer model's dialogs, and
// gives every FFI of the window its dialog manager and session dialogs (registerSessionViews).
void registerSessionDialogs(WindowContext &context);

} // namespace kv
