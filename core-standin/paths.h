// Where the stand-in core keeps what it shares between the processes of one user.
#pragma once

#include <QString>

namespace standin {

// KALVENOR_STANDIN_HOME, or kalvenor-standin under the user's config directory; created
// when missing. Read on every call, so tests can point it elsewhere.
QString homeDir();

} // namespace standin
