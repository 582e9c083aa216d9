/*
 * Turns raw BGRA pixels into a complete PNG in memory: encodePng lays out the header, the
 * zlib-compressed rows and the empty end chunk, and appendChunk frames each of them with its
 * length and checksum.
 */
#include "png_writer.h"

#include <QtEndian>

#include <array>

namespace standin {

namespace {

uint32_t crc32(const QByteArray &bytes)
{
    // Built once, on the first call. Entry n holds what eight shift steps make of the byte n, so
    // the loop below can take a whole byte per step.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes)
        c = table[(c ^ uint8_t(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendU32(QByteArray &out, uint32_t value)
{
    char be[4];
    qToBigEndian(value, be);
    out.append(be, 4);
}

void appendChunk(QByteArray &out, const char *type, const QByteArray &data)
{
    appendU32(out, uint32_t(data.size()));
    // The checksum covers the type and the data but not the length, so the two are joined first.
    const QByteArray typed = QByteArray(type, 4) + data;
    out.append(typed);
    appendU32(out, crc32(typed));
}

} // namespace

QByteArray encodePng(const uint8_t *bgra, int width, int height)
{
    if (!bgra || width <= 0 || height <= 0)
        return {};
    QByteArray header;
    appendU32(header, uint32_t(width));
    appendU32(header, uint32_t(height));
    header.append(char(8)); // bits per channel
    header.append(char(6)); // RGBA
    header.append(3, char(0));

    // Each row: filter type 0, then the pixels as RGBA.
    QByteArray raw;
    // Each row has one extra byte for its filter type: 1920 x 1080 takes 1080 * 7681 = 8295480
    // bytes.
    raw.reserve(qsizetype(height) * (qsizetype(width) * 4 + 1));
    for (int y = 0; y < height; ++y) {
        raw.append(char(0));
        const uint8_t *p = bgra + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, p += 4) {
            const char rgba[4] = {char(p[2]), char(p[1]), char(p[0]), char(p[3])};
            raw.append(rgba, 4);
        }
    }
    // qCompress gives a zlib stream behind a 4-byte length, which PNG does not want.
    const QByteArray zlib = qCompress(raw).mid(4);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace standin
