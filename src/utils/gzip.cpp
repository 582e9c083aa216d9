#include "utils/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace kv {

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        return {};
    out.resize(qsizetype(stream.total_out));
    return out;
}

struct GzipInflater::Stream {
    z_stream z{};
    bool open = false;
    ~Stream()
    {
        if (open)
            inflateEnd(&z);
    }
};

GzipInflater::GzipInflater(qsizetype maxSize)
    : m_stream(std::make_unique<Stream>()), m_maxSize(maxSize)
{
    // 15 window bits plus 32: gzip or zlib, told apart by the header.
    m_stream->open = inflateInit2(&m_stream->z, 15 + 32) == Z_OK;
    if (!m_stream->open)
        m_state = State::broken;
}

GzipInflater::~GzipInflater() = default;

GzipInflater::State GzipInflater::write(const QByteArray &piece)
{
    z_stream &z = m_stream->z;
    qsizetype offset = 0;
    char chunk[16384];
    while (m_state == State::reading && offset < piece.size()) {
        // zlib counts its input in 32 bits: a larger piece goes in parts.
        const qsizetype part = std::min<qsizetype>(piece.size() - offset, 1 << 30);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData() + offset));
        z.avail_in = uInt(part);
        while (m_state == State::reading) {
            z.next_out = reinterpret_cast<Bytef *>(chunk);
            z.avail_out = sizeof chunk;
            const int result = inflate(&z, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(sizeof chunk - z.avail_out);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                m_state = State::broken;
            } else if (produced > m_maxSize - m_output.size()) {
                m_state = State::tooLarge;
            } else {
                m_output.append(chunk, produced);
                if (result == Z_STREAM_END)
                    m_state = State::complete;
                // zlib stops when the output is full or the input used up: room left means
                // the piece is used up, and the stream waits for the next.
                else if (z.avail_out != 0)
                    break;
            }
        }
        offset += part - qsizetype(z.avail_in);
        if (m_state == State::reading && z.avail_in != 0)
            m_state = State::broken;
    }
    if (m_state == State::broken || m_state == State::tooLarge)
        m_output = QByteArray();
    return m_state;
}

std::optional<QByteArray> gzipInflate(const QByteArray &data, qsizetype maxSize)
{
    GzipInflater inflater(maxSize);
    if (inflater.write(data) != GzipInflater::State::complete)
        return std::nullopt;
    return inflater.takeOutput();
}

} // namespace kv
