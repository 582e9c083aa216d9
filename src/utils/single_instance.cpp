#include "utils/single_instance.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

namespace kv {

QString mainInstanceLockPath()
{
    QString dir = qEnvironmentVariable("KALVENOR_INSTANCE_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
              QStringLiteral("/kalvenor");
    QDir().mkpath(dir);
    return QDir(dir).filePath(QStringLiteral("main.lock"));
}

namespace {

// Truly per process: the lock stays with the process until it ends.
std::unique_ptr<QLockFile> &heldLock()
{
    static std::unique_ptr<QLockFile> held;
    return held;
}

} // namespace

bool acquireMainInstanceLock()
{
    std::unique_ptr<QLockFile> &held = heldLock();
    if (held)
        return true;
    auto lock = std::make_unique<QLockFile>(mainInstanceLockPath());
    lock->setStaleLockTime(0); // only a dead holder makes a lock stale
    if (!lock->tryLock(0))
        return false;
    held = std::move(lock);
    return true;
}

void releaseMainInstanceLock()
{
    heldLock().reset();
}

} // namespace kv
