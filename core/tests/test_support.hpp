/*
 * Test helpers: conversion between lower-case hex text and bytes, a view of a string's bytes as
 * unsigned bytes, and a gtest printer that shows a VaultError through its display text.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_core/error.hpp"

namespace selkwarden_core::testing {

// Reads pairs of lower-case hex digits and skips spaces between pairs. A lone trailing digit is
// dropped.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == ' ') {
            // The loop's i += 2 follows continue, so a space moves i forward by one. At i = 0 the
            // unsigned wrap-around still lands on 1.
            --i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    return hex;
}

// The span points into the text's own storage, so it is valid only while that storage lives.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace selkwarden_core::testing

namespace selkwarden_core::error {

// Readable failure messages in tests.
inline void PrintTo(const VaultError& error, std::ostream* out) {
    *out << error.display_text();
}

}  // namespace selkwarden_core::error
