// A PNG encoder for the pictures the simulated peer hands out (screenshots), with nothing
// but the core library's own means: 8-bit RGBA, no filters, zlib compression.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace standin {

// The PNG file of a BGRA picture (width * height * 4 bytes, no padding); empty when the
// sizes do not match.
QByteArray encodePng(const uint8_t *bgra, int width, int height);

} // namespace standin
