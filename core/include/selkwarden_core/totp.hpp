#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "selkwarden_core/error.hpp"
#include "selkwarden_core/model.hpp"
#include "selkwarden_core/secret_bytes.hpp"

// Time-based one-time passwords (RFC 6238 over RFC 4226) and authenticator links
// ("otpauth://totp/..."). Pure functions without shared state, safe on any thread.

namespace selkwarden_core::totp {

// The text without White_Space characters, every other character fully upper-cased.
std::string normalize_secret(std::string_view text);

// Strict unpadded base32 (RFC 4648 section 6) of the normalised text. The empty text gives an
// empty key. Anything else that is not an unpadded encoding: InvalidTotpSecret.
Result<crypto::SecretBytes> decode_secret(std::string_view text);

// The code at `time`: period 0 counts as 1, digits are clamped to 6..8.
Result<std::string> generate_code(std::string_view secret, std::uint64_t time, std::uint64_t period,
                                  std::uint32_t digits, TotpAlgorithm algorithm);

Result<std::string> code_for(const model::TotpData& data, std::uint64_t time);

// An "otpauth://totp/<label>?<query>" link as TOTP data; a link without a usable secret, or
// not of that form: InvalidTotpSecret.
Result<model::TotpData> parse_otpauth_uri(std::string_view uri);

// Undoes %XX escapes (also the lenient "%+X") and '+' for blank; malformed escapes pass
// through as text. The result is well-formed UTF-8 (U+FFFD for ill-formed bytes).
std::string percent_decode(std::string_view text);

}  // namespace selkwarden_core::totp
