// The plain OK/Cancel confirmation of the settings page and the trusted-device list.
#pragma once

#include <QString>

#include <functional>

namespace kv {

class OverlayDialogManager;

// A plain question (already translated) with Cancel and OK; OK closes the dialog first,
// then runs onConfirm.
void CommonConfirmDialog(OverlayDialogManager &dialogManager, const QString &text,
                         std::function<void()> onConfirm);

} // namespace kv
