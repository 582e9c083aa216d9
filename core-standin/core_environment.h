// The environment values the window layer sets in the core (mainSetEnv): kept by the
// stand-in itself, under a lock, never written into the process's environment, which the
// stand-in's threads read while they start a terminal's shell.
#pragma once

#include <QString>

namespace standin {

// The value set for key, else the process's own environment value (empty when neither).
QString coreEnvironmentValue(const QString &key);

// Sets key's value; an empty value drops what was set, so the process's own value shows.
void setCoreEnvironmentValue(const QString &key, const QString &value);

} // namespace standin
