// The confirmation dialogs of file transfer, shown through a session's dialog manager: the
// removal question, the overwrite question and the rename field. They also serve the
// file-transfer model as its window's file dialogs (models/file_dialogs.h).
#pragma once

#include "models/files/file_dialogs.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class OverlayDialogManager;
class WindowContext;

// A red warning icon with the title, the content, "This is irreversible!" and, with a tick,
// the box; Cancel answers false, OK true, a dismissed dialog none.
QCoro::Task<std::optional<bool>> showRemoveDialog(OverlayDialogManager &dialogManager,
                                                  QString title, QString content,
                                                  ForAllTick tick = {});

// "This file exists, skip or overwrite this file?" with the path, the identical-file note
// and the box; Cancel answers false, OK true, Skip (or a dismissed dialog) none.
QCoro::Task<std::optional<bool>> showOverwriteDialog(OverlayDialogManager &dialogManager,
                                                     QString title, QString content,
                                                     bool isIdentical, ForAllTick tick = {});

// A field "Rename <name>" holding the name. check answers the error to show for a new name,
// or none to accept it; an accepted name is handed to apply, and the dialog closes once that
// has finished. The dialog answers the accepted name; none when cancelled, or when the text
// is empty or the old name.
QCoro::Task<std::optional<QString>>
showRenameDialog(OverlayDialogManager &dialogManager, QString name,
                 std::function<std::optional<QString>(const QString &newName)> check,
                 std::function<QCoro::Task<>(QString newName)> apply = {});

// Registers in the window's shared registry the file dialogs the file-transfer model asks
// for: these dialogs, each on the session's dialog manager, and the error box a message box.
void registerFileDialogs(WindowContext &context);

} // namespace kv
