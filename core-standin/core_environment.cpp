/*
 * Keeps overrides in one mutex-guarded hash that shadows the process environment: the setter
 * changes the hash alone, and the getter asks the environment only when the hash has no entry for
 * the key.
 */
#include "core_environment.h"

#include <QHash>

#include <mutex>

namespace standin {

namespace {

struct CoreEnvironment {
    std::mutex mutex;
    QHash<QString, QString> values;
};

CoreEnvironment &coreEnvironment()
{
    // Never destroyed, so a thread still running while statics are torn down at exit can use it.
    static auto *environment = new CoreEnvironment;
    return *environment;
}

} // namespace

QString coreEnvironmentValue(const QString &key)
{
    CoreEnvironment &e = coreEnvironment();
    {
        std::lock_guard lock(e.mutex);
        const auto it = e.values.constFind(key);
        if (it != e.values.cend())
            return *it;
    }
    return qEnvironmentVariable(key.toLocal8Bit().constData());
}

void setCoreEnvironmentValue(const QString &key, const QString &value)
{
    CoreEnvironment &e = coreEnvironment();
    std::lock_guard lock(e.mutex);
    if (value.isEmpty())
        e.values.remove(key);
    else
        e.values.insert(key, value);
}

} // namespace standin
