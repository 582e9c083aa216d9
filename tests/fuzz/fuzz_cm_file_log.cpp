// The connection manager's file log ("cm_file_transfer_log" events): a JSON list of events
// played on the log of connections 0 to 3; a row never shows more finished than its total.
#include "fuzz_support.h"
#include "models/cm/cm_file_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"

#include <QJsonObject>

namespace {

kv::WindowContext *g_context = nullptr;
qint64 g_now = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_context = fuzz::startWindow(kv::DesktopType::cm, QStringLiteral("cm"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QJsonArray events = fuzz::jsonEvents(data, size);
    if (events.isEmpty())
        return 0;
    auto ffi = std::make_unique<kv::FFI>(*g_context);
    kv::CmFileModel &log = ffi->cmFileModel();
    // Every event is a second after the one before: each transfer entry is a speed sample.
    log.setClock([] { return g_now; });
    for (int conn = 0; conn < 4; ++conn)
        log.ensureTable(conn);
    for (const QJsonValue &event : events) {
        g_now += 1000;
        log.onFileTransferLog(event.toObject());
    }
    for (int conn = 0; conn < 4; ++conn) {
        for (const kv::CmFileLog &row : log.table(conn)) {
            fuzz::check(row.finishedSize <= row.totalSize, "finished never above the total");
            (void)row.display();
        }
    }
    ffi.reset();
    QCoreApplication::processEvents();
    return 0;
}
