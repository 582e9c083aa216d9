// gzip compression of whole bodies, both ways.
#pragma once

#include <QByteArray>

#include <optional>

namespace accountserver {

// The gzip form (header, deflate stream, trailer) of data.
QByteArray gzipCompress(const QByteArray &data);

// The data of a gzip (or zlib) stream; none when the stream is broken or truncated.
std::optional<QByteArray> gzipInflate(const QByteArray &data);

} // namespace accountserver
