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

// Strict: alphabet and '=' only, length a multiple of 4, padding only at the end, leftover bits
// zero. Anything else: Encoding "base64".
Result<std::vector<std::uint8_t>> decode_b64(std::string_view text);

}  // namespace selkwarden_core::vault
