#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "selkwarden_core/random.hpp"

namespace selkwarden {

// A random password of `length` clamped to 6..128 characters from the lower-case letters and
// the chosen groups, drawn without bias from 64-byte batches of the random source.
std::expected<std::string, std::string> generate_password(
    std::uint64_t length, bool uppercase, bool digits, bool symbols,
    const selkwarden_core::random::Source& source = selkwarden_core::random::system_source);

}  // namespace selkwarden
