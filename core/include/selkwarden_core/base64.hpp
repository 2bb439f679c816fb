#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "selkwarden_core/error.hpp"

namespace selkwarden_core::vault {

// Standard padded base64 (RFC 4648 section 4), on one line.
std::string encode_b64(std::span<const std::uint8_t> bytes);
// The same, appended to `out`.
void append_b64(std::string& out, std::span<const std::uint8_t> bytes);
// Characters that encode_b64 writes for `size` bytes.
constexpr std::size_t b64_length(std::size_t size) {
    return (size + 2) / 3 * 4;
}

// Strict: alphabet and '=' only, length a multiple of 4, padding only at the end, leftover bits
// zero. Anything else: Encoding "base64".
Result<std::vector<std::uint8_t>> decode_b64(std::string_view text);

}  // namespace selkwarden_core::vault
