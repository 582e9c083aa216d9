// The dialogs with which a session answers the peer's request for credentials: the
// connection password, the peer's OS account, both together, a two-factor code, and the
// retry prompt after a rejected password. Each sends its answer to the core, then shows
// "Logging in..." until the core reports the next state; cancelling closes the session's
// tab. They return once the dialog is on its way (the answer goes to the core).
#pragma once

#include <QString>
#include <QUuid>

namespace kv {

class OverlayDialogManager;

void enterPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager);
// The peer's OS account; canRememberAccount offers to store it as the peer's options.
void enterUserLoginDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                          const QString &osAccountDescTip, bool canRememberAccount);
void enterUserLoginAndPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                                     const QString &osAccountDescTip, bool canRememberAccount);
void enter2FaDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager);
void wrongPasswordDialog(const QUuid &sessionId, OverlayDialogManager &dialogManager,
                         const QString &type, const QString &title, const QString &text);

} // namespace kv
