// Where the stand-in core keeps what it shares between the processes of one user.
#pragma once

#include <QString>

namespace standin {

// KALVENOR_STANDIN_HOME, or kalvenor-standin under the user's config directory; created
// when missing, and kept private (mode 0700): it holds the IDs of the peers this user
// reached. Read on every call, so tests can point it elsewhere.
QString homeDir();

// <home>/peers, where each reached peer has a folder of its own; private like the home.
QString peersDir();

// Makes path a directory that only the user can enter (mode 0700, tightened when it exists);
// false when it cannot be made or is not the user's own directory.
bool makePrivateDir(const QString &path);

} // namespace standin
