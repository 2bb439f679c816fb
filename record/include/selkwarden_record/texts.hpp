#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The message texts of the record reader, under both of its rules.

namespace selkwarden_record::detail {

using Status = std::expected<void, std::string>;

// A JSON number as the reader found it. Integers beyond 64 bits arrive as Float.
struct Number {
    enum class Kind : std::uint8_t { Integer, Float };
    Kind kind = Kind::Integer;
    bool negative = false;        // Integer only; "-0" is an integer with magnitude 0
    std::uint64_t magnitude = 0;  // Integer only
    double real = 0;              // Float only
};

// The range and name ("u32", "i64") of an integer field.
struct IntegerTarget {
    bool is_signed;
    std::uint64_t max;  // the largest value; the smallest is 0 or -(max + 1)
    std::string_view name;
};

// The field's value as a two's-complement bit pattern, or the reader's message.
std::expected<std::uint64_t, std::string> fit_integer(const Number& number,
                                                      const IntegerTarget& target);

// "integer `-1`", "floating point `6.0`".
std::string unexpected_number(const Number& number);
// `string "abc"`
std::string unexpected_string(std::string_view text);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// names: the JSON names in table order.
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count);

}  // namespace selkwarden_record::detail
