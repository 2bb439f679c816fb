#include "selkwarden_core/base64.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>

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

constexpr auto alphabet_table = [] {
    std::array<bool, 256> table{};
    for (unsigned char c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        table[c] = true;
    for (unsigned char c = '0'; c <= '9'; ++c)
        table[c] = true;
    table['+'] = table['/'] = true;
    return table;
}();

bool only_alphabet(std::string_view text) {
    for (char c : text) {
        if (!alphabet_table[static_cast<unsigned char>(c)])
            return false;
    }
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_b64(std::string_view text) {
    const auto refused = [] { return std::unexpected(VaultError::encoding("base64")); };
    if (text.empty()) {
        return std::vector<std::uint8_t>{};
    }
    if (text.size() % 4 != 0) {
        return refused();
    }
    // Every group but the last holds alphabet characters only; OpenSSL's fast decoder takes
    // those exactly. The last group, where padding and leftover bits live, goes to libsodium,
    // which with no ignore set and no end pointer accepts only canonical padded base64. Its
    // characters are checked here too: libsodium takes some bytes >= 0x80 as valid.
    const std::string_view body = text.substr(0, text.size() - 4);
    const std::string_view last = text.substr(text.size() - 4);
    if (!only_alphabet(body) || !only_alphabet(last.substr(0, 2)) ||
        !std::ranges::all_of(last.substr(2), [](char c) {
            return c == '=' || alphabet_table[static_cast<unsigned char>(c)];
        })) {
        return refused();
    }
    std::vector<std::uint8_t> bytes(body.size() / 4 * 3 + 3);
    constexpr std::size_t chunk = std::size_t{4} << 20;  // whole groups, within OpenSSL's int
    auto* out = bytes.data();
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::size_t part = std::min(chunk, body.size() - at);
        const int written = EVP_DecodeBlock(
            out, reinterpret_cast<const unsigned char*>(body.data() + at), static_cast<int>(part));
        if (written < 0 || static_cast<std::size_t>(written) != part / 4 * 3) {
            return refused();
        }
        out += written;
    }
    std::size_t tail = 0;
    if (sodium_base642bin(out, 3, last.data(), last.size(), nullptr, &tail, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return refused();
    }
    bytes.resize(body.size() / 4 * 3 + tail);
    return bytes;
}

}  // namespace selkwarden_core::vault
