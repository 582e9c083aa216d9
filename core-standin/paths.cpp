#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

QString homeDir()
{
    QString dir = qEnvironmentVariable("KALVENOR_STANDIN_HOME");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/kalvenor-standin");
    QDir().mkpath(QFileInfo(dir).absolutePath());
    makePrivateDir(dir);
    return dir;
}

QString peersDir()
{
    const QString dir = homeDir() + QStringLiteral("/peers");
    makePrivateDir(dir);
    return dir;
}

bool makePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // lstat does not follow links, so a link at path is refused even when it leads to a directory
    // of the user.
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace standin
