/*
 * Relays session events to listeners as named fileEvent signals; jobDone answers false, asking for
 * no new listing.
 */
#include "models/file_model.h"

#include "models/model.h"

namespace kv {

FileModel::FileModel(FFI &parent) : QObject(&parent), m_parent(&parent) {}

void FileModel::onReady()
{
    m_ready = true;
    emit fileEvent(QStringLiteral("ready"), {});
}

QCoro::Task<bool> FileModel::jobDone(QJsonObject evt)
{
    emit fileEvent(QStringLiteral("job_done"), evt);
    co_return false;
}

} // namespace kv
