// The call log: when KALVENOR_STANDIN_LOG names a file, every call into the stand-in core
// is appended to it as one JSON line {"op": name, "args": {name: value, ...}}, with
// passwords, tokens, PINs, codes, secrets and link query values replaced by "<redacted>".
#pragma once

#include "operation_table.h"

#include <QJsonObject>
#include <QVariant>

namespace standin {

void logCall(const kv::ops::Operation &op, const QVariantList &args);

// The arguments as the log shows them, secrets redacted.
QJsonObject redactedArguments(const kv::ops::Operation &op, const QVariantList &args);

} // namespace standin
