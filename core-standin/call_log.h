// The call log: when KALVENOR_STANDIN_LOG names a file, every call into the stand-in core
// is appended to it as one JSON line {"op": name, "args": {name: value, ...}}. The file is
// created readable by its user only.
//
// The control plane's call list is a ring of the last calls made (recordCall), shown the
// same way when it is read (recentCalls).
//
// What the log and the call list show of an argument:
// - nothing ("<redacted>") of an argument marked secret or private in the operation table,
//   nor of an option's value when the option's key names a secret;
// - of any other text: JSON members named as secrets hidden (at any depth), the query
//   values and the fragment of every link in it hidden (with or without "//"), the values
//   of a form-encoded text hidden, and the rest of a line after "Authorization:" (and the
//   like) hidden.
#pragma once

#include "operation_table.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace standin {

void logCall(const kv::ops::Operation &op, const QVariantList &args);

// Remembers a call for the control plane (a bounded ring; secrets redacted when read).
void recordCall(const kv::ops::Operation &op, const QVariantList &args);
// The last limit calls, oldest first: {"seq", "op", "args"}.
QJsonArray recentCalls(int limit);

// Appends one line of the core's own (a refused request, say) to the call log.
void logLine(const QJsonObject &line);

// The arguments as the log shows them, secrets redacted.
QJsonObject redactedArguments(const kv::ops::Operation &op, const QVariantList &args);

// A text as the log shows it (the rules above for texts that are not marked).
QString redactedText(const QString &text);

// Whether a name (an option key, a JSON member, an argument) stands for a secret value.
bool looksSecret(const QString &name);

} // namespace standin
