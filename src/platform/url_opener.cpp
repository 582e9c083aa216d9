/*
 * Gives each window scope its link opener and folder picker. The getters look in the scope's
 * registry for a holder and, finding none, store one with the system implementation; the setters
 * store a holder with the caller's object instead.
 */
#include "platform/url_opener.h"

#include "utils/window_scope.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace kv {

namespace {

class SystemUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

// The toolkit's folder dialog, shown without blocking the event loop: the caller waits for
// its answer instead.
class SystemFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString initialDirectory,
                                                         QWidget *parent) override
    {
        // The QPointer turns null if the dialog is destroyed during the wait, for instance along
        // with its parent, so the check after the wait never touches a dead dialog.
        QPointer<QFileDialog> dialog = new QFileDialog(parent, {}, initialDirectory);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        // The choice is taken as the dialog reports it: by the time the wait resumes, the
        // dialog may be on its way out.
        auto chosen = std::make_shared<std::optional<QString>>();
        // The lambda shares ownership of the result, so the storage outlives either side.
        // Cancelling selects no file, which leaves it empty and answers none.
        QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(),
                         [chosen](const QString &path) { *chosen = path; });
        // open() returns at once, unlike exec(), and the coroutine then suspends until the dialog
        // finishes.
        dialog->open();
        co_await qCoro(dialog.data(), &QDialog::finished);
        // Deletion is deferred because this may be running inside the dialog's own finished
        // signal.
        if (dialog)
            dialog->deleteLater();
        co_return *chosen;
    }
};

struct OpenerHolder {
    std::shared_ptr<UrlOpener> opener;
};
struct PickerHolder {
    std::shared_ptr<FolderPicker> picker;
};

} // namespace

UrlOpener &urlOpener(WindowScope &context)
{
    if (OpenerHolder *holder = context.registry().find<OpenerHolder>())
        return *holder->opener;
    // The holder is stored, not just returned, so that the reference handed out has an owner in
    // the registry.
    return *context.registry()
                .put(std::make_shared<OpenerHolder>(
                    OpenerHolder{std::make_shared<SystemUrlOpener>()}))
                .opener;
}

void setUrlOpener(WindowScope &context, std::shared_ptr<UrlOpener> opener)
{
    // The opener must not be null, since urlOpener dereferences it unchecked.
    context.registry().put(std::make_shared<OpenerHolder>(OpenerHolder{std::move(opener)}));
}

FolderPicker &folderPicker(WindowScope &context)
{
    if (PickerHolder *holder = context.registry().find<PickerHolder>())
        return *holder->picker;
    return *context.registry()
                .put(std::make_shared<PickerHolder>(
                    PickerHolder{std::make_shared<SystemFolderPicker>()}))
                .picker;
}

void setFolderPicker(WindowScope &context, std::shared_ptr<FolderPicker> picker)
{
    // As with the opener, the picker must not be null.
    context.registry().put(std::make_shared<PickerHolder>(PickerHolder{std::move(picker)}));
}

QCoro::Task<std::optional<QString>>
RecordingFolderPicker::getDirectoryPath(QString initialDirectory, QWidget *)
{
    // Recorded before answering, so a request counts even when the answer is none.
    requests.append(initialDirectory);
    co_return answer;
}

} // namespace kv
