// Property: decode_b64 accepts exactly the canonical padded base64 texts (checked by a plain
// reference decoder below), gives the reference's bytes, and encoding them gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_core/base64.hpp"

namespace {

// The standard base64 alphabet: A to Z are 0 to 25, a to z are 26 to 51, the digits are 52 to 61,
// '+' is 62 and '/' is 63. Any other character, '=' included, gives -1.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The reference accepts only whole groups of four characters. Padding may appear only as the last
// one or two characters of the final group, and the bits it leaves over must be zero, so each byte
// string has exactly one accepted text. Empty input gives an empty result.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        int padding = 0;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[group + i];
            if (c == '=') {
                // Only at the end of the last group, at most two.
                if (!last || i < 2)
                    return std::nullopt;
                ++padding;
                // Each '=' still shifts in six zero bits, so the group always fills 24 bits.
                bits <<= 6;
                continue;
            }
            if (padding > 0)
                return std::nullopt;
            const int v = value_of(c);
            if (v < 0)
                return std::nullopt;
            bits = bits << 6 | static_cast<std::uint32_t>(v);
        }
        const int bytes = 3 - padding;
        // One '=' leaves two bytes, and the low 8 bits must be zero: six from the padding and two
        // from the third character. Two '=' leave one byte and the low 16 bits: twelve from
        // padding and four from the second character. Without padding the mask is zero.
        if ((bits & ((1u << (8 * (3 - bytes))) - 1)) != 0)
            return std::nullopt;  // leftover bits
        for (int b = 0; b < bytes; ++b)
            out.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * b)));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = selkwarden_core::vault::decode_b64(text);
    const auto expected = reference_decode(text);
    // Both decoders must agree on acceptance, and a rejection must carry the base64 encoding
    // error. Accepted bytes must equal the reference's, and encoding them again must give back the
    // exact input, so only canonical text passes.
    if (decoded.has_value() != expected.has_value())
        std::abort();
    if (!decoded) {
        if (decoded.error() != selkwarden_core::VaultError::encoding("base64"))
            std::abort();
        return 0;
    }
    if (*decoded != *expected)
        std::abort();
    if (selkwarden_core::vault::encode_b64(*decoded) != text)
        std::abort();
    return 0;
}
