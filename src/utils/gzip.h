// gzip compression of whole bodies: the address-book document travels compressed between the
// program and the account server.
#pragma once

#include <QByteArray>

#include <optional>

namespace kv {

// The gzip form (header, deflate stream, trailer) of data; empty when zlib fails.
QByteArray gzipCompress(const QByteArray &data);

// The data of a gzip (or zlib) stream; none when the stream is broken or truncated, or would
// inflate to more than maxSize bytes (a small body must not be able to fill the memory).
std::optional<QByteArray> gzipInflate(const QByteArray &data, qsizetype maxSize);

} // namespace kv
