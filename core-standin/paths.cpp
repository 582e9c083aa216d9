#include "paths.h"

#include <QDir>
#include <QStandardPaths>

namespace standin {

QString homeDir()
{
    QString dir = qEnvironmentVariable("KALVENOR_STANDIN_HOME");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
              QStringLiteral("/kalvenor-standin");
    QDir().mkpath(dir);
    return dir;
}

} // namespace standin
