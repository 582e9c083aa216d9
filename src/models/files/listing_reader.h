// Reads a directory listing's JSON text straight into its records, in one pass over the
// text: no document tree, no object per entry. It is as strict as the general reader: the
// text must be one JSON object and nothing else, every key the listing needs must be there
// with a value of its kind, and anything malformed fails the whole listing with a
// json::DecodeError. Keys it does not know are checked and passed over; of a key given
// twice the last one counts. A large listing is read several times faster than through a
// document (FileDirectory::fromJson).
#pragma once

#include "models/files/file_records.h"

#include <QStringView>

namespace kv {

FileDirectory readListing(QStringView text);

} // namespace kv
