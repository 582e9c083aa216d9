#include "utils/base64_text.h"

#include <array>

namespace kv {

namespace {

constexpr uint8_t kNotBase64 = 0xFF;

// The six bits of each character of the alphabet; kNotBase64 for the rest.
constexpr auto kSextets = [] {
    std::array<uint8_t, 256> sextets{};
    sextets.fill(kNotBase64);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        sextets[uint8_t(alphabet[i])] = uint8_t(i);
    return sextets;
}();

inline uint32_t sextet(char16_t c)
{
    return c < 0x100 ? kSextets[c] : kNotBase64;
}

} // namespace

std::optional<QByteArray> decodePaddedBase64(QStringView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    const char16_t *in = text.utf16();
    // The last group may end in one or two '='; every other character is of the alphabet.
    const int padding = size == 0 ? 0 : in[size - 1] != u'=' ? 0 : in[size - 2] != u'=' ? 1 : 2;
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    char *o = out.data();
    const qsizetype whole = padding == 0 ? size : size - 4;
    for (qsizetype i = 0; i < whole; i += 4) {
        const uint32_t a = sextet(in[i]), b = sextet(in[i + 1]), c = sextet(in[i + 2]),
                       d = sextet(in[i + 3]);
        // A character outside the alphabet has its high bits set.
        if ((a | b | c | d) & 0xC0)
            return std::nullopt;
        const uint32_t bits = a << 18 | b << 12 | c << 6 | d;
        o[0] = char(bits >> 16);
        o[1] = char(bits >> 8);
        o[2] = char(bits);
        o += 3;
    }
    if (padding > 0) {
        const uint32_t a = sextet(in[size - 4]), b = sextet(in[size - 3]);
        const uint32_t c = padding == 1 ? sextet(in[size - 2]) : 0;
        if ((a | b | c) & 0xC0)
            return std::nullopt;
        const uint32_t bits = a << 18 | b << 12 | c << 6;
        o[0] = char(bits >> 16);
        if (padding == 1)
            o[1] = char(bits >> 8);
    }
    return out;
}

} // namespace kv
