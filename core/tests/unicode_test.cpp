/*
 * Tests the Unicode helpers: full root-locale upper and lower case mapping, where one character
 * may map to several and the byte length may change; the White_Space property and the trim and
 * remove functions built on it; and the repair of ill-formed UTF-8. Each string function tested
 * here must return well-formed text, with U+FFFD standing in for ill-formed input, one per maximal
 * ill-formed subpart.
 */
#include "selkwarden_core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace selkwarden_core::unicode {
namespace {

// Holds the input and expected output for the string-to-string cases below.
struct MappingCase {
    std::string input;
    std::string expected;
};

TEST(UnicodeCase, UpperCaseIsTheFullRootMapping) {
    const MappingCase cases[] = {
        {"", ""},
        {"abc xyz 09", "ABC XYZ 09"},
        {"stra\u00DFe", "STRASSE"},
        {"\uFB01x", "FIX"},     // ligature fi
        {"\u0149", "\u02BCN"},  // n preceded by apostrophe
        {"i\u0131", "II"},      // root locale: no Turkish dotted capital
        {"\u00E4pfel", "\u00C4PFEL"},
        {"\u03B1\u0390", "\u0391\u0399\u0308\u0301"},  // grows from 4 to 8 bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_upper_full(c.input), c.expected) << c.input;
    }
}

TEST(UnicodeCase, LowerCaseIsTheFullRootMapping) {
    // Σ depends on context: at the end of a word it lowers to final ς, before another letter to σ.
    // ß has no lower-case change and stays as it is. Ten İ of 2 bytes each (20 bytes) grow to 30
    // bytes.
    const MappingCase cases[] = {
        {"", ""},
        {"Zoo ABC-09", "zoo abc-09"},
        {"\u00C4PFEL", "\u00E4pfel"},
        {"\u0130", "i\u0307"},                                     // grows from 2 to 3 bytes
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},  // final sigma
        {"\u03A3\u039F", "\u03C3\u03BF"},
        {"STRASSE \u00DF", "strasse \u00DF"},
        {"\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130",
         "i\u0307i\u0307i\u0307i\u0307i\u0307i\u0307i\u0307i\u0307i\u0307i\u0307"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower_full(c.input), c.expected) << c.input;
    }
}

TEST(UnicodeCase, IllFormedInputComesBackWellFormed) {
    // The lone 0xFF between the letters becomes one U+FFFD, while the letters around it are still
    // mapped.
    EXPECT_EQ(to_lower_full("A\xFF"
                            "B"),
              "a\uFFFDb");
    // The truncated sequence at the end becomes a single U+FFFD after the mapped ä.
    EXPECT_EQ(to_upper_full("\xC3\xA4\xE1\x80"), "\u00C4\uFFFD");
    // These three bytes give three replacements, as in the well-formed test, and the valid
    // character after them is still mapped.
    EXPECT_EQ(to_lower_full("\xF0\x80\x80\u00C4"), "\uFFFD\uFFFD\uFFFD\u00E4");
}

TEST(UnicodeWhiteSpace, IsTheWhiteSpaceProperty) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                              0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Separators and format characters that are not White_Space.
    const char32_t other[] = {0x00,   0x08,   0x1C,   0x1F,     0x41,    0x200B,
                              0x180E, 0xFEFF, 0x2060, 0x10FFFF, 0x110000};
    for (char32_t c : other) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(UnicodeWhiteSpace, TrimRemovesOnlyTheEnds) {
    // Only the ends are trimmed. White space inside stays, the zero-width space stays because it
    // is not White_Space, and ill-formed bytes are still replaced.
    const MappingCase cases[] = {
        {"", ""},
        {" \t\n", ""},
        {"\u3000\u00A0a b\u2028 ", "a b"},
        {"a\u00A0b", "a\u00A0b"},
        {"\u200Ba\u200B", "\u200Ba\u200B"},
        {" \xFF ", "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_white_space(c.input), c.expected) << c.input;
    }
}

TEST(UnicodeWhiteSpace, RemoveDropsEveryWhiteSpaceCharacter) {
    // White_Space is removed at any position. In the last row the truncated sequence becomes one
    // U+FFFD, and the space after it is still dropped.
    const MappingCase cases[] = {
        {"", ""},
        {" a\tb\u2028c\u0085d\u202F ", "abcd"},
        {"\u00E4 \u00F6", "\u00E4\u00F6"},
        {"a\xE1\x80 b", "a\uFFFDb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remove_white_space(c.input), c.expected) << c.input;
    }
}

TEST(UnicodeWellFormed, OneReplacementPerMaximalIllFormedSubpart) {
    // The number of r's shows how many replacements each case expects. Valid input, including
    // U+FFFD itself, comes back unchanged.
    const std::string r = "\uFFFD";
    const MappingCase cases[] = {
        {"", ""},
        {"\u00E9\u20AC\U0001F600\uFFFD", "\u00E9\u20AC\U0001F600\uFFFD"},  // unchanged
        {"\xF0\x80\x80", r + r + r},
        {"\xE1\x80", r},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xF1\x80\x80", r},
        {"\x80\xBF", r + r},
        {"\xE1\x80\x41", r + "A"},
        // The Unicode standard's example (a, F1 80 80, E1 80, C2, b, 80, c, 80 BF, d).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_well_formed(c.input), c.expected);
    }
}

}  // namespace
}  // namespace selkwarden_core::unicode
