/*
 * Builds the English error texts that the record reader reports, and fits a parsed number into an
 * integer target. fit_integer checks the number's kind, sign and the target's maximum, and returns
 * either the value as a 64-bit pattern or a text built from unexpected_number. The invalid-type,
 * -value and -length builders share one "found, expected" shape. Keys and variant names are quoted
 * in backticks, while strings are quoted in double quotes.
 */
#include "selkwarden_record/texts.hpp"

#include <charconv>

namespace selkwarden_record::detail {

namespace {

// Shortest text that reads back as the same double, always with a fraction or exponent so
// that it cannot pass for an integer: 6.0 -> "6.0", 1e3 -> "1000.0", 1e300 -> "1e+300".
std::string spell_real(double value) {
    // With no format given, to_chars writes the shortest text that reads back as the same double,
    // and that fits easily in 64 characters.
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // A '.' or 'e' marks a fraction or exponent, and 'n' or 'i' mark "nan" and "inf"; for example
    // "1e+300" is kept as it is, while "6" becomes "6.0".
    if (text.find_first_of(".eni") == std::string::npos)
        text.append(".0");
    return text;
}

// Gives "what `value`", for example quoted("integer", "-1") gives "integer `-1`".
std::string quoted(std::string_view what, std::string_view value) {
    std::string text(what);
    text.append(" `");
    text.append(value);
    text.push_back('`');
    return text;
}

// "{what}{found}, expected {expected}": the shape of the invalid-type, -value and -length texts.
std::string found_but_expected(std::string_view what, std::string_view found,
                               std::string_view expected) {
    std::string text(what);
    text.append(found);
    text.append(", expected ");
    text.append(expected);
    return text;
}

}  // namespace

std::expected<std::uint64_t, std::string> fit_integer(const Number& number,
                                                      const IntegerTarget& target) {
    // A float never fits an integer target, not even 2.0, and it is reported as a wrong type
    // rather than a wrong value: "floating point `1.5`, expected u64".
    if (number.kind == Number::Kind::Float)
        return std::unexpected(invalid_type(unexpected_number(number), target.name));
    // Zero is taken as non-negative even when it is flagged negative, so a negative zero reads as
    // 0 for unsigned targets too.
    if (!number.negative || number.magnitude == 0) {
        if (number.magnitude <= target.max)
            return number.magnitude;
    } else if (target.is_signed && number.magnitude <= target.max + 1) {
        // For magnitude 7 this gives 0xFFFFFFFFFFFFFFF9, which is -7 when read as an int64.
        return ~number.magnitude + 1;  // two's complement of the magnitude
    }
    // Out-of-range values and negatives for unsigned targets end here: -1 for u32 gives "invalid
    // value: integer `-1`, expected u32".
    return std::unexpected(invalid_value(unexpected_number(number), target.name));
}

std::string unexpected_number(const Number& number) {
    if (number.kind == Number::Kind::Float)
        return quoted("floating point", spell_real(number.real));
    // The minus sign is written only for a nonzero magnitude, which matches how fit_integer treats
    // a negative zero.
    std::string digits = number.negative && number.magnitude != 0 ? "-" : "";
    digits.append(std::to_string(number.magnitude));
    return quoted("integer", digits);
}

// The text is put between double quotes as it is: 5 gives string "5".
std::string unexpected_string(std::string_view text) {
    std::string out = "string \"";
    out.append(text);
    out.push_back('"');
    return out;
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return found_but_expected("invalid type: ", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return found_but_expected("invalid value: ", unexpected, expected);
}

// expected carries its own wording, for example 2 and "struct TotpView with 3 elements" give
// "invalid length 2, expected struct TotpView with 3 elements".
std::string invalid_length(std::size_t length, std::string_view expected) {
    return found_but_expected("invalid length ", std::to_string(length), expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}

// names holds count entries, each written in backticks and separated by ", "; when count is 0, the
// text ends right after "expected one of ".
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count) {
    std::string text = "unknown variant `";
    text.append(name);
    text.append("`, expected one of ");
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.append(", ");
        text.push_back('`');
        text.append(names[i]);
        text.push_back('`');
    }
    return text;
}

}  // namespace selkwarden_record::detail
