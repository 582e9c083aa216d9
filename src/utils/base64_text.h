// Base64 text as peers send their output: decoded fast where it is in the plain padded form.
#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace kv {

// The bytes of base64 text in the standard alphabet, in groups of four characters with '='
// padding only in the last group; nullopt for any other text (which a caller may still try
// the lenient way). Runs in one pass over the text, several times faster than
// QByteArray::fromBase64Encoding.
std::optional<QByteArray> decodePaddedBase64(QStringView text);

} // namespace kv
