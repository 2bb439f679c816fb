#include "selkwarden_core/base64.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace selkwarden_core::vault {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12 bits: half the lookups of a 64-entry table. What it encodes
// here (ciphertext, nonces, salts) is not secret, so table lookups are fine.
constexpr auto pair_table = [] {
    std::array<char, 2 * 4096> table{};
    for (std::size_t i = 0; i < 4096; ++i) {
        table[2 * i] = alphabet[i >> 6];
        table[2 * i + 1] = alphabet[i & 63];
    }
    return table;
}();

}  // namespace

void append_b64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    const std::size_t length = start + b64_length(bytes.size());
    // No zero fill first: every character is written below. The size is not taken from the
    // callback: libstdc++ 12 passes the grown capacity there.
    out.resize_and_overwrite(length, [&](char* data, std::size_t) {
        char* to = data + start;
        const std::uint8_t* from = bytes.data();
        const std::uint8_t* const end = from + bytes.size();
        const auto put = [&to](std::uint64_t bits) {
            std::memcpy(to, &pair_table[2 * (bits & 0xfff)], 2);
            to += 2;
        };
        // Six bytes at a time from one eight-byte load, while eight can be read.
        for (; end - from >= 8; from += 6) {
            std::uint64_t word;
            std::memcpy(&word, from, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = std::byteswap(word);
            put(word >> 52);
            put(word >> 40);
            put(word >> 28);
            put(word >> 16);
        }
        for (; end - from >= 3; from += 3) {
            const std::uint32_t group =
                (std::uint32_t{from[0]} << 16) | (std::uint32_t{from[1]} << 8) | from[2];
            put(group >> 12);
            put(group);
        }
        const std::size_t rest = bytes.size() % 3;
        if (rest != 0) {
            const std::uint32_t group =
                (std::uint32_t{from[0]} << 16) | (rest == 2 ? std::uint32_t{from[1]} << 8 : 0);
            to[0] = alphabet[group >> 18];
            to[1] = alphabet[(group >> 12) & 63];
            to[2] = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
            to[3] = '=';
        }
        return length;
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
