// A compressed body from outside (a reply of the account server, a pushed book), inflated
// whole and in pieces of any size: both read the same, and neither passes its bound.
#include "utils/gzip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz_gzip: %s\n", what);
        std::abort();
    }
}

} // namespace

// The first byte sets the bound (in steps of 257 bytes), the second the size of the pieces.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype bound = qsizetype(data[0]) * 257;
    const qsizetype step = 1 + data[1];
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::optional<QByteArray> whole = kv::gzipInflate(input, bound);
    kv::GzipInflater pieces(bound);
    for (qsizetype at = 0; at < input.size(); at += step) {
        pieces.write(input.mid(at, step));
        check(pieces.output().size() <= bound, "the inflated data passes its bound");
    }
    const bool complete = pieces.state() == kv::GzipInflater::State::complete;
    check(complete == whole.has_value(), "whole and in pieces end differently");
    check(!whole || *whole == pieces.output(), "whole and in pieces read differently");
    return 0;
}
