// The asynchronous task type of the program. A started task that nobody awaits loses its
// failure without a trace, so dropping one is a compile error in the program's own code:
// the task type is declared [[nodiscard]] before its definition is seen, and every source
// file of the program gets this declaration first (see src/CMakeLists.txt). A task is
// either awaited or handed to startTask (utils/start_task.h), which logs its failure.
#pragma once

namespace QCoro {
template <typename T> class [[nodiscard]] Task;
} // namespace QCoro
