// The connection manager's views: the file log page with each kind of entry, and empty.
#include "desktop/pages/cm_file_log_page.h"
#include "gallery.h"
#include "models/cm_file_model.h"
#include "models/model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>

using namespace kv;

namespace {

QJsonObject entry(const QString &kind, const QJsonValue &value)
{
    const QByteArray text = value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                            : QJsonDocument(value.toObject()).toJson();
    return {{"name", "cm_file_transfer_log"}, {kind, QString::fromUtf8(text)}};
}

// A page over a session object of its own whose file log holds rows, or none.
QWidget *logPage(WindowContext &context, QWidget *parent, bool withRows)
{
    auto *page = new QWidget(parent);
    auto *ffi = new FFI(context, std::nullopt, page);
    CmFileModel &model = ffi->cmFileModel();
    model.ensureTable(1);
    if (withRows) {
        model.onFileTransferLog(
            entry("transfer", QJsonArray{QJsonObject{{"connId", 1},
                                                     {"id", 1},
                                                     {"path", "/home/ann/report.pdf"},
                                                     {"isRemote", true},
                                                     {"totalSize", 3 * 1024 * 1024},
                                                     {"finishedSize", 1024 * 1024},
                                                     {"transferred", 1024 * 1024}},
                                         QJsonObject{{"connId", 1},
                                                     {"id", 2},
                                                     {"path", "/home/ann/photos.zip"},
                                                     {"totalSize", 52'000'000},
                                                     {"finishedSize", 52'000'000},
                                                     {"done", true}},
                                         QJsonObject{{"connId", 1},
                                                     {"id", 3},
                                                     {"path", "/home/ann/big.iso"},
                                                     {"isRemote", true},
                                                     {"totalSize", 4096},
                                                     {"cancel", true}},
                                         QJsonObject{{"connId", 1},
                                                     {"id", 4},
                                                     {"path", "/home/ann/queued.txt"},
                                                     {"totalSize", 0}}}));
        model.onFileTransferLog(
            entry("remove", QJsonObject{{"connId", 1}, {"id", 5}, {"path", "/home/ann/old"}}));
        model.onFileTransferLog(
            entry("create_dir", QJsonObject{{"connId", 1}, {"id", 6}, {"path", "/home/ann/new"}}));
        model.onFileTransferLog(
            entry("rename",
                  QJsonObject{{"connId", 1}, {"path", "/home/ann/a.txt"}, {"newName", "b.txt"}}));
    }
    model.updateCurrentClientId(1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new FileTransferLogPage(context, model, page));
    return page;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"cm-file-log", QSize(300, 560),
                           [](WindowContext &context, QWidget *parent) {
                               return logPage(context, parent, true);
                           }}
         << gallery::Entry{"cm-file-log-empty", QSize(300, 300),
                           [](WindowContext &context, QWidget *parent) {
                               return logPage(context, parent, false);
                           }};
}
