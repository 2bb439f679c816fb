#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Compact JSON output: appends to one buffer, never fails.

namespace selkwarden_record::detail {

// A JSON string: quote and backslash escaped, \b \t \n \f \r, other controls as lower-case
// \u00xx; everything else (solidus, U+007F, non-ASCII) as its bytes.
void write_string(std::string& out, std::string_view text);
// Exactly the bytes write_string appends for the text.
std::size_t written_string_size(std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);

}  // namespace selkwarden_record::detail
