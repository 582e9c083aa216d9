// The save-file picker: asks the user for the path of a file to write. A test registers a
// SaveFilePicker of its own in the window's registry; otherwise the toolkit's file dialog is
// shown over the window, without blocking the event loop.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowScope;

struct SaveFileRequest {
    QString title;
    QString suggestedName;
    QStringList extensions; // the allowed extensions, without the dot
};

struct SaveFilePicker {
    std::function<QCoro::Task<std::optional<QString>>(SaveFileRequest request)> pick;
};

// The chosen path, or none when the user chose nothing.
QCoro::Task<std::optional<QString>> pickSaveFile(WindowScope &context, SaveFileRequest request);

} // namespace kv
