// Free functions of the shell that several parts share and that need the window's models:
// the local input source, copying a fingerprint, the super-user permission and the
// incoming-session service switch. Those that need only the window's scope are in
// utils/shared_utils.h.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

// Whether the window's local input source is "Input source 2".
bool isInputSourceQuelt(WindowContext &context);

// Copies a fingerprint and says so in a toast; an empty one says there is none.
void onCopyFingerprint(WindowContext &context, const QString &fingerprint);

// Asks for the super-user permission, then shows the window again; answers the core's reply.
QCoro::Task<bool> callMainCheckSuperUserPermission(WindowContext &context);
// Starts or stops the incoming-session service; when installed, only with the permission.
QCoro::Task<> startService(WindowContext &context, bool start);

} // namespace kv
