/*
 * Asks for a save path, either through a picker found in the window's registry or through a Qt
 * file dialog. The dialog's signals complete a shared Completer, and the coroutine waits on that,
 * so the event loop keeps running meanwhile.
 */
#include "platform/file_picker.h"

#include "utils/completer.h"
#include "utils/window_scope.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace kv {

QCoro::Task<std::optional<QString>> pickSaveFile(WindowScope &context, SaveFileRequest request)
{
    if (SaveFilePicker *picker = context.registry().find<SaveFilePicker>())
        co_return co_await picker->pick(std::move(request));

    QStringList patterns;
    for (const QString &extension : request.extensions)
        patterns << QStringLiteral("*.") + extension;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // The filter lists the extensions in capitals, then their patterns: png and jpg give "PNG JPG
    // (*.png *.jpg)". Without extensions it is empty and does not restrict the files shown.
    auto *dialog = new QFileDialog(context.rootWidget(), request.title, folder,
                                   patterns.isEmpty() ? QString()
                                                      : request.extensions.join(u' ').toUpper() +
                                                            QStringLiteral(" (") +
                                                            patterns.join(u' ') + u')');
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A name typed without an extension gets the first allowed one.
    if (!request.extensions.isEmpty())
        dialog->setDefaultSuffix(request.extensions.first());
    dialog->selectFile(request.suggestedName);
    // Shared by both signal handlers and the waiting coroutine, so it does not depend on the
    // dialog's lifetime.
    auto chosen = std::make_shared<Completer<std::optional<QString>>>();
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen->complete(files.first());
        else
            chosen->complete(std::nullopt);
    });
    // A window that closes takes its picker along: nothing was chosen.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen->complete(std::nullopt); });
    // Returns at once, unlike exec(); the connections are made beforehand so that no result is
    // missed.
    dialog->open();
    co_return co_await Completer<std::optional<QString>>::wait(chosen);
}

} // namespace kv
