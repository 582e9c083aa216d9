// The file-transfer dialogs: the removal question for a file and for a folder's files, the
// overwrite question with the identical-file note, and the rename field, each shown over a
// page as in a file-transfer window.
#include "views/session/file_transfer_dialogs.h"
#include "gallery.h"
#include "models/window/window_context.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Opens the file-transfer questions over a page that looks like a file list. Each entry builds
// that page first and opens its dialog in afterShown, through gallery::dialogManagerOver, which
// clears any dialog left by the entry before. No transfer runs behind them: the dialogs get fixed
// paths, and the answers go nowhere. Paths and file names pass through gallery::outside as they
// would come from a peer, while the questions are the program's own words.
const QSize kSize(760, 480);

QWidget *page(WindowContext &, QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    for (const char *line : {"Local computer  /home/ann/Documents", "report-2026.pdf   2.40 MB",
                             "holiday photos.zip   312.00 MB", "notes.txt   4.00 KB"})
        layout->addWidget(new QLabel(QString::fromUtf8(line), view));
    layout->addStretch();
    return view;
}

// A tick the dialog can change; the picture shows it set.
ForAllTick tickSet()
{
    // Static, because the two lambdas outlive this call and share the value. The folder and the
    // overwrite dialog share it as well, so a tick removed in one stays removed in the other until
    // the program ends.
    static bool value = true;
    return {[] { return value; }, [](bool v) { value = v; }};
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{
        QStringLiteral("file_transfer_remove_file"), kSize, &page,
        [](WindowContext &context, QWidget *view) {
            showRemoveDialog(
                gallery::dialogManagerOver(context, view),
                QStringLiteral("Are you sure you want to delete this file?"),
                gallery::outside(QStringLiteral("/home/ann/Documents/report-2026.pdf")));
        }};
    list << gallery::Entry{
        QStringLiteral("file_transfer_remove_folder"), kSize, &page,
        [](WindowContext &context, QWidget *view) {
            // Only the path is joined in as an outside text; wrapping the whole string would mark
            // the program's own question as foreign too.
            showRemoveDialog(
                gallery::dialogManagerOver(context, view),
                QStringLiteral("Not an empty directory (2/14)"),
                QStringLiteral("Are you sure you want to delete the file of this "
                               "directory?\n\n") +
                    gallery::outside(QStringLiteral("/srv/projects/site/assets/logo.png")),
                tickSet());
        }};
    list << gallery::Entry{
        QStringLiteral("file_transfer_overwrite"), kSize, &page,
        [](WindowContext &context, QWidget *view) {
            showOverwriteDialog(gallery::dialogManagerOver(context, view),
                                QStringLiteral("Overwrite"),
                                gallery::outside(QStringLiteral("/srv/backup/holiday photos.zip")),
                                true, tickSet());
        }};
    list << gallery::Entry{QStringLiteral("file_transfer_rename"), kSize, &page,
                           [](WindowContext &context, QWidget *view) {
                               // The callback answers every name with an empty optional, so no
                               // typed name is treated differently from another.
                               showRenameDialog(
                                   gallery::dialogManagerOver(context, view),
                                   gallery::outside(QStringLiteral("holiday photos.zip")),
                                   [](const QString &) { return std::optional<QString>(); });
                           }};
}
