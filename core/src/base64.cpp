#include "selkwarden_core/base64.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>

namespace selkwarden_core::vault {

void append_b64(std::string& out, std::span<const std::uint8_t> bytes) {
    // OpenSSL's table coder: several times faster than libsodium's constant-time one, and what
    // it encodes here (ciphertext, nonces, salts) is not secret.
    constexpr std::size_t chunk = 3 << 20;  // whole groups, within EVP_EncodeBlock's int
    const std::size_t start = out.size();
    const std::size_t length = b64_length(bytes.size());
    // No zero fill first: every character is written below.
    // One more for the NUL that EVP_EncodeBlock writes after each chunk.
    out.resize_and_overwrite(start + length + 1, [&](char* data, std::size_t) {
        auto* end = reinterpret_cast<unsigned char*>(data + start);
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::size_t part = std::min(chunk, bytes.size() - at);
            end += EVP_EncodeBlock(end, bytes.data() + at, static_cast<int>(part));
        }
        return start + length;
    });
}

std::string encode_b64(std::span<const std::uint8_t> bytes) {
    std::string text;
    append_b64(text, bytes);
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
    if (text.empty()) {
        return std::vector<std::uint8_t>{};  // libsodium wants real buffers
    }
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
