// The display form of peer IDs: numeric IDs in groups of three digits separated by blanks,
// a relay mark ("\r" or "/r") kept apart at the end, every other ID as typed. The stored
// and sent form never holds the blanks. The typing filter and the field that show the form
// live with the dialogs' input filters (views/dialogs/dialog_input_formatter.h).
#pragma once

#include <QString>

namespace kv {

QString formatID(const QString &id);
// The ID without any blank (U+0020); nothing else changes.
QString trimID(const QString &id);

} // namespace kv
