// gzip compression of whole bodies: the address-book document travels compressed between the
// program and the account server, and so may any reply of it.
#pragma once

#include <QByteArray>

#include <memory>
#include <optional>
#include <utility>

namespace kv {

// The gzip form (header, deflate stream, trailer) of data; empty when zlib fails.
QByteArray gzipCompress(const QByteArray &data);

// The data of a gzip (or zlib) stream; none when the stream is broken or truncated, or would
// inflate to more than maxSize bytes (a small body must not be able to fill the memory).
std::optional<QByteArray> gzipInflate(const QByteArray &data, qsizetype maxSize);

// A gzip (or zlib) stream inflated as its pieces arrive, never to more than maxSize bytes:
// what a piece gives is appended to the output, and a piece that would pass the bound stops
// the stream there (the output is then emptied), so that a small input cannot fill the
// memory however well it compresses.
class GzipInflater {
public:
    enum class State { reading, complete, broken, tooLarge };

    explicit GzipInflater(qsizetype maxSize);
    ~GzipInflater();
    GzipInflater(const GzipInflater &) = delete;
    GzipInflater &operator=(const GzipInflater &) = delete;

    // Inflates the next piece. Bytes after the end of the stream are ignored. Answers the
    // state after it; once not reading, further pieces change nothing.
    State write(const QByteArray &piece);
    State state() const { return m_state; }
    // The inflated data so far; complete when state() is complete.
    const QByteArray &output() const { return m_output; }
    QByteArray takeOutput() { return std::exchange(m_output, QByteArray()); }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    qsizetype m_maxSize;
    State m_state = State::reading;
    QByteArray m_output;
};

} // namespace kv
