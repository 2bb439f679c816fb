#pragma once

#include <string>
#include <string_view>

// Unicode helpers on UTF-8 text, independent of any locale (ICU root rules).
//
// Ill-formed UTF-8 in the input is read as U+FFFD, one for each maximal ill-formed subpart
// (the Unicode standard's recommended practice), so every text these functions give back is
// well-formed UTF-8. Like std::string, they fail only by throwing std::bad_alloc or
// std::length_error.

namespace selkwarden_core::unicode {

// Full upper-case mapping: a character may map to several ('ß' -> "SS").
std::string to_upper_full(std::string_view utf8);

// Full lower-case mapping, final sigma included. Cheap for short texts: called for every
// comparison when the entry list is sorted.
std::string to_lower_full(std::string_view utf8);

// The White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at both ends.
std::string trim_white_space(std::string_view utf8);

// The text without any White_Space character.
std::string remove_white_space(std::string_view utf8);

// The text with every maximal ill-formed subpart replaced by U+FFFD; well-formed text is
// returned unchanged.
std::string to_well_formed(std::string_view bytes);

}  // namespace selkwarden_core::unicode
