#include "selkwarden_core/base64.hpp"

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

// Per position in a group of four: each character's six bits shifted to their place, and bit 31
// for a character outside the alphabet ('=' included). Four lookups ORed give a group's 24 bits
// and, in bit 31, whether any of its characters was refused. What is decoded here is not secret
// either, so table lookups are fine.
constexpr std::uint32_t refused_bit = std::uint32_t{1} << 31;
constexpr auto group_tables = [] {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (auto& table : tables)
        table.fill(refused_bit);
    for (std::uint32_t i = 0; i < alphabet.size(); ++i) {
        const auto c = static_cast<unsigned char>(alphabet[i]);
        for (std::size_t position = 0; position < 4; ++position)
            tables[position][c] = i << (18 - 6 * position);
    }
    return tables;
}();

bool in_alphabet(char c) {
    return (group_tables[0][static_cast<unsigned char>(c)] & refused_bit) == 0;
}

// Whole groups of alphabet characters to three bytes each; false if any character is not one.
// Each group is stored as four bytes, the fourth overwritten by the next group: `out` needs one
// byte of room beyond the decoded bytes.
bool decode_groups(std::string_view text, std::uint8_t* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = in + text.size();
    std::uint32_t refused = 0;
    for (; in != end; in += 4, out += 3) {
        const std::uint32_t group = group_tables[0][in[0]] | group_tables[1][in[1]] |
                                    group_tables[2][in[2]] | group_tables[3][in[3]];
        refused |= group;
        std::uint32_t bytes = group << 8;  // the three bytes first in memory
        if constexpr (std::endian::native == std::endian::little)
            bytes = std::byteswap(bytes);
        std::memcpy(out, &bytes, 4);
    }
    return (refused & refused_bit) == 0;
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
    // Every group but the last holds alphabet characters only and is decoded here. The last
    // group, where padding and leftover bits live, goes to libsodium, which with no ignore set
    // and no end pointer accepts only canonical padded base64. Its characters are checked here
    // too: libsodium takes some bytes >= 0x80 as valid.
    const std::string_view body = text.substr(0, text.size() - 4);
    const std::string_view last = text.substr(text.size() - 4);
    if (!in_alphabet(last[0]) || !in_alphabet(last[1]) ||
        !std::ranges::all_of(last.substr(2), [](char c) { return c == '=' || in_alphabet(c); })) {
        return refused();
    }
    // Room for the last group's three bytes, which also takes decode_groups' extra byte.
    std::vector<std::uint8_t> bytes(body.size() / 4 * 3 + 3);
    if (!decode_groups(body, bytes.data())) {
        return refused();
    }
    auto* out = bytes.data() + body.size() / 4 * 3;
    std::size_t tail = 0;
    if (sodium_base642bin(out, 3, last.data(), last.size(), nullptr, &tail, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return refused();
    }
    bytes.resize(body.size() / 4 * 3 + tail);
    return bytes;
}

}  // namespace selkwarden_core::vault
