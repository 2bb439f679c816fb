#include "selkwarden_core/base64.hpp"

#include <sodium.h>

#include <algorithm>

namespace selkwarden_core::vault {

std::string encode_b64(std::span<const std::uint8_t> bytes) {
    const std::size_t size =
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');  // size counts the terminating NUL
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1);
    return text;
}

namespace {

bool in_alphabet_or_padding(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_b64(std::string_view text) {
    // libsodium takes some texts ending in a byte >= 0x80 as valid, so the characters are
    // checked here. With no ignore set and no end pointer it then refuses anything but the
    // whole text as canonical padded base64: non-zero leftover bits, data after padding.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    std::size_t size = 0;
    if (text.size() % 4 != 0 || !std::ranges::all_of(text, in_alphabet_or_padding) ||
        sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::unexpected(VaultError::encoding("base64"));
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace selkwarden_core::vault
