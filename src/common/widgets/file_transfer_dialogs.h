// The confirmation dialogs of file transfer, shown through a session's dialog manager: the
// removal question, the overwrite question and the rename field.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class OverlayDialogManager;

// The tick "Do this for all conflicts": its current value and how to set it. The dialog
// shows the box only when `set` is given.
struct ForAllTick {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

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
// or none to accept it. The dialog answers the accepted name; none when cancelled, or when
// the text is empty or the old name.
QCoro::Task<std::optional<QString>>
showRenameDialog(OverlayDialogManager &dialogManager, QString name,
                 std::function<std::optional<QString>(const QString &newName)> check);

} // namespace kv
