// The file-transfer events of a session as the file-transfer model handles them: a JSON list
// of events ("file_dir", "empty_dirs", "job_progress", "job_done", "job_error",
// "load_last_job", "update_folder_files") played on a fresh model holding a transfer, a
// download and a folder removal whose ids are 1, 2 and 3; every row's status line is made
// after each event.
#include "fuzz_support.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"

#include <QJsonObject>

namespace {

kv::WindowContext *g_context = nullptr;

void play(kv::FileModel &model, const QJsonObject &event)
{
    kv::JobController &jobs = model.jobController();
    const QString name = event.value(QStringLiteral("name")).toString();
    if (name == u"file_dir")
        model.receiveFileDir(event);
    else if (name == u"empty_dirs")
        model.receiveEmptyDirs(event);
    else if (name == u"job_progress")
        jobs.tryUpdateJobProgress(event);
    else if (name == u"job_done")
        jobs.jobDone(event);
    else if (name == u"job_error")
        jobs.jobError(event);
    else if (name == u"load_last_job")
        jobs.loadLastJob(event);
    else if (name == u"update_folder_files")
        jobs.updateFolderFiles(event);
    for (const std::shared_ptr<kv::JobProgress> &row : jobs.jobTable()) {
        (void)row->getStatus(*g_context);
        (void)row->display(*g_context);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_context = fuzz::startWindow(kv::DesktopType::fileTransfer, QStringLiteral("file transfer"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QJsonArray events = fuzz::jsonEvents(data, size);
    if (events.isEmpty())
        return 0;
    auto ffi = std::make_unique<kv::FFI>(*g_context);
    kv::FileModel &model = ffi->fileModel();
    kv::JobController &jobs = model.jobController();
    kv::Entry entry;
    entry.path = QStringLiteral("/srv/a");
    entry.name = QStringLiteral("a");
    entry.size = 10;
    jobs.addTransferJob(entry, false);
    jobs.addTransferJob(entry, true);
    jobs.addDeleteDirJob(entry, true, 3);
    for (const QJsonValue &event : events)
        play(model, event.toObject());
    ffi.reset();
    QCoreApplication::processEvents();
    return 0;
}
