// The main process's single-instance lock: the main window's process holds it for its whole
// life, so that a later start of the program knows whether a main process runs already
// (and passes its link there) without asking the core.
#pragma once

#include <QString>

namespace kv {

// The lock file: "main.lock" in KALVENOR_INSTANCE_DIR when set, else in the user's runtime
// directory.
QString mainInstanceLockPath();

// Takes the lock for this process, or answers whether this process holds it already; false
// while another live process holds it. A lock left by a process that died is taken over.
bool acquireMainInstanceLock();
// Lets the lock go (the main process ends).
void releaseMainInstanceLock();

} // namespace kv
