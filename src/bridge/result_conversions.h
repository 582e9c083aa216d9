// The result conversions of the bridge and the decoding of reply records.
// A conversion only checks the kind of the value and passes it on; it never
// converts between kinds, and throws ConversionError for a value of the wrong kind.
#pragma once

#include "binding_error.h"
#include "event_to_ui.h"
#include "wire_value.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kv::detail {

template <typename T> using Converter = T (*)(WireValue &&);

QString wire2api_String(WireValue &&raw);
std::optional<QString> wire2api_opt_String(WireValue &&raw);
// Every item is checked here, when the list is converted: an item that is not a text fails
// the whole call, not only the reading of that item.
QStringList wire2api_StringList(WireValue &&raw);
bool wire2api_bool(WireValue &&raw);
std::optional<bool> wire2api_opt_box_autoadd_bool(WireValue &&raw);
int32_t wire2api_i32(WireValue &&raw); // an integer in the range of i32
std::optional<int32_t> wire2api_opt_box_autoadd_i32(WireValue &&raw);
qint64 wire2api_i64(WireValue &&raw);
uint64_t wire2api_usize(WireValue &&raw); // a non-negative integer
double wire2api_f64(WireValue &&raw);     // a floating-point number; an integer fails
std::optional<QList<int>> wire2api_opt_int_32_list(WireValue &&raw); // null or int32 data
void wire2api_unit(WireValue &&raw);                                 // ignores the value
EventToUI wire2api_event_to_ui(WireValue &&raw); // [0, text], [1, int], [2, int, bool]

// Decodes a reply record: the value of a success record ([0, value]), or nullopt for a
// close record ([2]). Throws the BindingError of an error record ([1, code, message,
// details]) and a broken-call BindingError for any other action or a message that is not
// a record.
std::optional<WireValue> takeReplyValue(WireValue &&message);

} // namespace kv::detail
