// The scenario: read-only facts of the simulated core (build flags, built-in options,
// platform answers, injected failures ...), from the JSON object in the file that
// KALVENOR_STANDIN_SCENARIO names. Without that file every fact takes its default.
#pragma once

#include <QJsonObject>

namespace standin {

// The scenario object, read on first use; an empty object when no file is named. A file
// that cannot be read or parsed is reported on stderr and counts as empty.
QJsonObject scenario();

// Reads the file again (after KALVENOR_STANDIN_SCENARIO or the file changed).
void reloadScenario();

} // namespace standin
