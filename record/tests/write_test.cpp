/*
 * Tests the writer: escaping of JSON strings, with the size the writer reserves checked against
 * each written length, then scalars and lists, and a record declared by its user. TotpView is
 * written as an object in schema order. It is read back from array form, from the writer's own
 * output and from an object with its keys reordered. A too-short array is also checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "selkwarden_record/record.hpp"

// Declared as a command reply of the application would be.
struct TotpView {
    std::string code;
    std::uint64_t seconds_remaining = 0;
    std::uint64_t period = 0;
    friend bool operator==(const TotpView&, const TotpView&) = default;
};

template <>
struct selkwarden_record::Schema<TotpView> {
    static constexpr std::string_view name = "TotpView";
    static constexpr auto fields = std::tuple{
        field("code", &TotpView::code, Presence::Required),
        field("seconds_remaining", &TotpView::seconds_remaining, Presence::Required),
        field("period", &TotpView::period, Presence::Required),
    };
};

namespace {

TEST(Writer, StringEscapes) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"Zoë \"Ä\"\n", R"("Zoë \"Ä\"\n")"},
        {"a/b\\c", R"("a/b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"\x7f€😀", "\"\x7f€😀\""},
        {"", R"("")"},
        // Escapes inside later eight-byte words, and bytes next to the ones that need them.
        {"abcdefgh\"ijklmno", R"("abcdefgh\"ijklmno")"},
        {"abcdefghijklmno\\", R"("abcdefghijklmno\\")"},
        {"12345678\x1f!#[]\x7f\xff ", "\"12345678\\u001f!#[]\x7f\xff \""},
        {"Grüße, Zoë! äöü ß", R"("Grüße, Zoë! äöü ß")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selkwarden_record::write(c.text), c.written);
        // The writer reserves this much: a text it outgrew would be left in a freed block.
        EXPECT_EQ(selkwarden_record::detail::written_string_size(c.text), c.written.size())
            << c.written;
    }
}

TEST(Writer, PlainTextAfterEscapesOutgrewTheReservedBuffer) {
    // Each 0x01 byte grows from one byte to six, 240 bytes in all. The 100-byte plain text that
    // follows must still come out whole after that growth.
    const std::vector<std::string> texts = {std::string(40, '\x01'), std::string(100, 'a')};
    std::string written = "[\"";
    // The six-character escape for one 0x01 byte.
    for (int i = 0; i < 40; ++i)
        written += "\\u0001";
    written += "\",\"" + std::string(100, 'a') + "\"]";
    EXPECT_EQ(selkwarden_record::write(texts), written);
}

TEST(Writer, PlainValuesAndLists) {
    EXPECT_EQ(selkwarden_record::write(true), "true");
    // The int64 minimum is written whole, even though its magnitude is one more than the int64
    // maximum.
    EXPECT_EQ(selkwarden_record::write(std::int64_t{std::numeric_limits<std::int64_t>::min()}),
              "-9223372036854775808");
    EXPECT_EQ(selkwarden_record::write(std::uint64_t{std::numeric_limits<std::uint64_t>::max()}),
              "18446744073709551615");
    EXPECT_EQ(selkwarden_record::write(std::uint32_t{0}), "0");
    EXPECT_EQ(selkwarden_record::write(std::vector<std::string>{"b", "a"}), R"(["b","a"])");
}

TEST(Writer, RecordDeclaredByItsUser) {
    const TotpView view{"012345", 17, 30};
    EXPECT_EQ(selkwarden_record::write(std::vector<TotpView>{view}),
              R"([{"code":"012345","seconds_remaining":17,"period":30}])");
    // An array gives the fields by position, in schema order.
    EXPECT_EQ(selkwarden_record::read_text<TotpView>(R"(["012345",17,30])").value(), view);
    // A key too long for the reader's padded compare, and keys near the end of the text.
    EXPECT_EQ(selkwarden_record::read_text<TotpView>(selkwarden_record::write(view)).value(), view);
    // The order of keys in an object does not matter.
    EXPECT_EQ(selkwarden_record::read_text<TotpView>(
                  R"({"period":30,"code":"012345","seconds_remaining":17})")
                  .value(),
              view);
    // The struct name and the element count 3 come from the Schema, and 2 is the length that was
    // found.
    EXPECT_EQ(selkwarden_record::read_as_parsed<TotpView>(R"(["0",1])").error(),
              "invalid length 2, expected struct TotpView with 3 elements");
}

}  // namespace
