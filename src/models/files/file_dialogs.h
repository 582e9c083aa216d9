// What the file-transfer model asks of its window's dialogs, on the dialogs of a session: an
// error box, the removal and overwrite questions and the rename field. The view layer
// implements it (views/session/file_transfer_dialogs.h) and registers it in the window's
// shared registry with the session dialogs at the window's start; a test may register a
// recording fake in its place. Without one, no question is shown and each answers none.
#pragma once

#include "utils/shared_registry.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class SessionParts;

// The tick "Do this for all conflicts": its current value and how to set it. The dialog
// shows the box only when `set` is given.
struct ForAllTick {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // A message box titled "Error" with the text and no Cancel button.
    virtual void showError(SessionParts &session, const QString &text) = 0;
    // The removal question: Cancel answers false, OK true, a dismissed dialog none.
    virtual QCoro::Task<std::optional<bool>> askRemove(SessionParts &session, QString title,
                                                       QString content, ForAllTick tick) = 0;
    // The overwrite question: Cancel answers false, OK true, Skip (or a dismissed dialog)
    // none.
    virtual QCoro::Task<std::optional<bool>> askOverwrite(SessionParts &session, QString title,
                                                          QString content, bool isIdentical,
                                                          ForAllTick tick) = 0;
    // The rename field: the accepted name, or none. check answers the error to show for a
    // new name, or none to accept it; the field stays until apply has finished with an
    // accepted name.
    virtual QCoro::Task<std::optional<QString>>
    askRename(SessionParts &session, QString name,
              std::function<std::optional<QString>(const QString &newName)> check,
              std::function<QCoro::Task<>(QString newName)> apply) = 0;
};

// The window's file-transfer dialogs, or null when none are registered.
inline FileDialogs *fileDialogs(const SharedRegistry &registry)
{
    return registry.find<FileDialogs>();
}

} // namespace kv
