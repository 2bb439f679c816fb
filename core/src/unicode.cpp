/*
 * Provides UTF-8 case mapping, white-space tests and repair of ill-formed UTF-8, built on ICU.
 * Ill-formed byte sequences are replaced with U+FFFD before any output is built, so the results
 * are well-formed text. Case mapping takes a byte-wise path for pure ASCII. Other text goes to a
 * single ICU case map that is opened on first use and shared by every later call. checked_length
 * caps every input so that ICU's int32_t counts, including a result that has grown, cannot
 * overflow.
 */
#include "selkwarden_core/unicode.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace selkwarden_core::unicode {
namespace {

bool is_ascii(std::string_view text) {
    for (char ch : text) {
        // Bytes at or above 0x80 are lead or continuation bytes of multi-byte sequences, or
        // invalid ones. One such byte sends the whole text off the fast path.
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return false;
        }
    }
    return true;
}

int32_t checked_length(std::string_view text) {
    // ICU counts in int32_t; leave room for a mapping that grows the text.
    if (text.size() > INT32_MAX / 4) {
        // INT32_MAX / 4 is 536870911, so text up to about 512 MiB is accepted. Longer text throws
        // here rather than being cut short by the cast below.
        throw std::length_error("text too long for case mapping");
    }
    return static_cast<int32_t>(text.size());
}

bool is_well_formed(std::string_view text) {
    const char* s = text.data();
    int32_t length = checked_length(text);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past one sequence and sets c negative when the bytes there are
        // ill-formed, so the first bad sequence ends the scan with false.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    // The unsafe append does no bounds check. buffer holds U8_MAX_LENGTH bytes, the most one code
    // point needs, and the callers pass decoded code points or U+FFFD.
    U8_APPEND_UNSAFE(buffer, n, static_cast<UChar32>(c));
    out.append(buffer, static_cast<std::size_t>(n));
}

// Calls `visit(code_point, begin, end)` for every character; ill-formed parts come as U+FFFD.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    const char* s = text.data();
    int32_t length = checked_length(text);
    for (int32_t i = 0; i < length;) {
        int32_t begin = i;
        UChar32 c;
        // Unlike U8_NEXT, this yields U+FFFD for an ill-formed sequence and still advances i. The
        // loop therefore always ends, and begin..i covers exactly the bytes that were replaced.
        U8_NEXT_OR_FFFD(s, i, length, c);
        visit(static_cast<char32_t>(c), begin, i);
    }
}

const UCaseMap* root_case_map() {
    // The static local is initialised once, and that initialisation is thread-safe. A failed open
    // is kept as null, so this call and every later one throw bad_alloc.
    static UCaseMap* const map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* opened = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    if (map == nullptr) {
        throw std::bad_alloc();
    }
    return map;
}

using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseMapping mapping) {
    std::string repaired;
    // ill-formed input is repaired before the length check and the mapping, so ICU only ever sees
    // well-formed text.
    if (!is_well_formed(text)) {
        // ICU copies ill-formed bytes through; repair first so the result is well-formed.
        repaired = to_well_formed(text);
        text = repaired;
    }
    int32_t length = checked_length(text);
    // The buffer starts with eight spare bytes, so a 10-byte text gets an 18-byte buffer. If ICU
    // reports overflow, the loop resizes to the length it returned and runs the mapping again.
    std::string out(text.size() + 8, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t written = mapping(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                  text.data(), length, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow, written holds the full length the mapping needs, not the number of
            // bytes actually written.
            out.resize(static_cast<std::size_t>(written));
            continue;
        }
        if (U_FAILURE(status)) {
            // Every ICU failure other than overflow is reported as an allocation failure.
            throw std::bad_alloc();
        }
        // Trims the buffer to the bytes written, dropping the unused spare tail.
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
}

}  // namespace

std::string to_upper_full(std::string_view utf8) {
    // ASCII text is mapped byte by byte: 'a'..'z' move to 'A'..'Z', and every other byte stays as
    // it is.
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& ch : out) {
            if (ch >= 'a' && ch <= 'z') {
                ch = static_cast<char>(ch - 'a' + 'A');
            }
        }
        return out;
    }
    return map_case(utf8, ucasemap_utf8ToUpper);
}

std::string to_lower_full(std::string_view utf8) {
    // Most titles are ASCII, where full lower-casing is plain A-Z -> a-z.
    if (is_ascii(utf8)) {
        std::string out(utf8);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        return out;
    }
    return map_case(utf8, ucasemap_utf8ToLower);
}

bool is_white_space(char32_t c) {
    // This uses the Unicode White_Space property, so non-ASCII spaces such as U+00A0 count as
    // well, not only ASCII blanks.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string to_well_formed(std::string_view bytes) {
    // Well-formed input is copied unchanged. Otherwise each ill-formed sequence becomes the three
    // bytes of U+FFFD, so the output can be longer than the input.
    if (is_well_formed(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    for_each_code_point(bytes, [&](char32_t c, int32_t, int32_t) { append_utf8(out, c); });
    return out;
}

std::string trim_white_space(std::string_view utf8) {
    std::string repaired;
    // The byte offsets below must index the repaired text. Slicing the raw input would carry its
    // ill-formed bytes into the result.
    if (!is_well_formed(utf8)) {
        repaired = to_well_formed(utf8);
        utf8 = repaired;
    }
    // first stays -1 until a character that is not white space appears. last_end holds the offset
    // just past the latest such character, so interior spaces are kept. Example: " ab c " gives
    // first 1 and last_end 5, so the result is "ab c".
    int32_t first = -1;
    int32_t last_end = 0;
    for_each_code_point(utf8, [&](char32_t c, int32_t begin, int32_t end) {
        if (!is_white_space(c)) {
            if (first < 0) {
                first = begin;
            }
            last_end = end;
        }
    });
    // Empty input, or input that is all white space, gives an empty string.
    if (first < 0) {
        return {};
    }
    return std::string(
        utf8.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last_end - first)));
}

std::string remove_white_space(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // No repair pass is needed here: the output is rebuilt from decoded code points, and
    // ill-formed parts already arrive as U+FFFD.
    for_each_code_point(utf8, [&](char32_t c, int32_t, int32_t) {
        if (!is_white_space(c)) {
            append_utf8(out, c);
        }
    });
    return out;
}

}  // namespace selkwarden_core::unicode
