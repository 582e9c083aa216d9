// The file-transfer page: both panes with listings and a selection, and a running, a paused
// and a failed job; and the page of a session that has no transfer yet.
#include "gallery.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "windows/files/file_manager_page.h"

using namespace kv;

namespace {

// Fills a file manager page by hand instead of connecting it. One helper makes entries, another
// puts a listing into a side's controller, and a page created with connect off is the base of both
// pictures. The filled picture then adds listings, a selection and jobs to that page's own models;
// the empty one shows the base as it is.
EntryPtr entry(const QString &dir, const QString &name, int type, qint64 size, qint64 modified)
{
    auto e = std::make_shared<Entry>();
    e->name = name;
    e->path = dir + u'/' + name;
    e->entryType = type;
    e->size = size;
    e->modifiedTime = modified;
    return e;
}

void show(FileController &controller, const QString &path, const QList<EntryPtr> &entries)
{
    // Path and entries are written straight into the directory, so the signal has to come last:
    // whoever listens reads both at once.
    controller.directory()->path = path;
    controller.directory()->entries = entries;
    emit controller.directoryChanged();
}

FileManagerPage *offlinePage(WindowContext &context, QWidget *parent)
{
    FileManagerPage::Args args;
    args.id = QStringLiteral("123456789");
    // Keeps the page from starting a session with the made-up id.
    args.connect = false;
    auto *page = new FileManagerPage(context, args, nullptr, parent);
    // The sides' platforms, as a connected session's core tells them.
    page->localPane().showPlatform(QStringLiteral("Linux"));
    page->remotePane().showPlatform(QStringLiteral("Windows"));
    return page;
}

QWidget *filledPage(WindowContext &context, QWidget *parent)
{
    FileManagerPage *page = offlinePage(context, parent);
    FileModel &model = page->ffi().fileModel();
    // A fixed base time, so the dates shown do not move with the clock; the rows below lie some
    // time before it.
    const qint64 t = 1765000000;
    const QString docs = QStringLiteral("/home/ana/Documents");
    // Later steps pick rows by index: 3 is selected, 4 is the running job and 0 the failed one.
    // Reordering the list changes all three.
    const QList<EntryPtr> local{
        entry(docs, QStringLiteral("Invoices"), 1, 0, t),
        entry(docs, QStringLiteral("Photos 2026"), 1, 0, t),
        entry(docs, QStringLiteral("budget.ods"), 4, 48213, t - 3600),
        entry(docs, QStringLiteral("notes with a rather long name.txt"), 4, 912, t - 86400),
        entry(docs, QStringLiteral("report.pdf"), 4, 2483921, t - 7200)};
    show(model.localController(), docs, local);
    const QString peer = QStringLiteral("/home/peer");
    // The peer's names are the peer's own texts.
    show(model.remoteController(), peer,
         {entry(peer, gallery::outside(QStringLiteral("Desktop")), 1, 0, t),
          entry(peer, gallery::outside(QStringLiteral("Downloads")), 1, 0, t),
          entry(peer, gallery::outside(QStringLiteral("archive.tar.gz")), 4, 73400320, t - 500),
          entry(peer, gallery::outside(QStringLiteral("notes & plans.md")), 4, 2048, t - 90000)});
    model.localController().selectedItems().add(local[3]);

    JobController &jobs = model.jobController();
    // The job is looked up by the returned id. It is set to 1241960 of the 2483921 bytes of
    // report.pdf, so it stands at half.
    const qint64 running = jobs.addTransferJob(*local[4], false);
    jobs.job(running)->finishedSize = 1241960;
    jobs.job(running)->fileNumReported = true;
    // The peer's list was passed on as a temporary, so the archive's entry is made again here.
    const qint64 paused = jobs.addTransferJob(
        *entry(peer, gallery::outside(QStringLiteral("archive.tar.gz")), 4, 73400320, t), true);
    jobs.job(paused)->state = JobState::paused;
    jobs.addFailedJob(JobType::transfer, *local[0], false,
                      gallery::outside(QStringLiteral("Access denied")));
    // The jobs' fields were changed directly, so the views are told once, after the last change.
    jobs.notify();
    return page;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"file-manager-page", QSize(1200, 560), filledPage};
    list << gallery::Entry{"file-manager-empty", QSize(1000, 420),
                           [](WindowContext &context, QWidget *parent) -> QWidget * {
                               return offlinePage(context, parent);
                           }};
}
