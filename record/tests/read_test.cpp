/*
 * Tests the reader with fixed inputs: read_arguments for a two-field record, and read_as_parsed
 * and read_text for single values. The Schema specializations give the reader each record's name
 * and its fields, with member pointers and presence. Nothing has no fields at all. The expected
 * texts pin down the exact error wording, including the parser's line and column.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "selkwarden_record/arguments.hpp"
#include "selkwarden_record/record.hpp"

namespace {

struct Pair {
    std::string name;
    bool flag = false;
};

struct Nothing {};

}  // namespace

template <>
struct selkwarden_record::Schema<Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields = std::tuple{
        field("name", &Pair::name, Presence::Required),
        field("flag", &Pair::flag, Presence::Required),
    };
};

template <>
struct selkwarden_record::Schema<Nothing> {
    static constexpr std::string_view name = "Nothing";
    static constexpr auto fields = std::tuple{};
};

namespace {

// Arguments: fields in declaration order, the first missing or unreadable one ends the reading.
TEST(Reader, ArgumentsAreTakenInOrder) {
    using Kind = selkwarden_record::ArgumentFault::Kind;
    // Turns a success and each kind of fault into one line, so that a single table can check both;
    // a missing fault comes with an empty reason.
    const auto outcome = [](std::string_view text) {
        auto read = selkwarden_record::read_arguments<Pair>(text);
        if (read)
            return "OK " + read->name + (read->flag ? " true" : " false");
        const auto& fault = read.error();
        const char* kind = fault.kind == Kind::malformed ? "malformed"
                           : fault.kind == Kind::missing ? "missing"
                                                         : "unreadable";
        return std::string(kind) + " " + std::string(fault.key) + ": " + fault.reason;
    };
    // "x" is ignored, "Flag" does not match "flag", and a repeated "name" keeps its last value. An
    // array or null leaves every key missing. A malformed text is reported against the first
    // field, with the trailing "{" at column 26: 24 characters of object, a space, then the brace.
    const struct {
        std::string_view text;
        std::string_view expected;
    } cases[] = {
        {R"({"flag":true,"x":[1],"name":"n"})", "OK n true"},
        {R"({"flag":1})", "missing name: "},
        {R"({"name":"n","flag":1})",
         "unreadable flag: invalid type: integer `1`, expected a boolean"},
        {R"({"flag":1,"name":5})", "unreadable name: invalid type: integer `5`, expected a string"},
        {R"({"name":"n","Flag":true})", "missing flag: "},
        {R"({"name":1,"flag":true,"name":"m"})", "OK m true"},
        {R"(["n",true])", "missing name: "},
        {"null", "missing name: "},
        {R"({"name":"n","flag":true)",
         "malformed name: EOF while parsing an object at line 1 column 23"},
        {R"({"name":"n","flag":true} {})",
         "malformed name: trailing characters at line 1 column 26"},
    };
    // The input is streamed on failure, so the report names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.text), c.expected) << c.text;
    // A record without fields reads nothing, not even whether the text is JSON.
    EXPECT_TRUE(selkwarden_record::read_arguments<Nothing>("not JSON"));
}

// The command table reads single arguments with the field readers' own texts.
TEST(Reader, PlainValues) {
    // Each single-value read fails with the same text a field reader would put after "unreadable
    // key: ".
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::string>("null").error(),
              "invalid type: null, expected a string");
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::string>(R"("abc")").value(), "abc");
    EXPECT_EQ(selkwarden_record::read_as_parsed<bool>("1").error(),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(selkwarden_record::read_as_parsed<bool>("true").value(), true);
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::uint32_t>("-1").error(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::uint64_t>("1.5").error(),
              "invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::int64_t>(R"("5")").error(),
              R"(invalid type: string "5", expected i64)");
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::int64_t>("-7").value(), -7);
    // The full u64 maximum is read without overflow, because fit_integer compares the magnitude
    // with max inclusively.
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::uint64_t>("18446744073709551615").value(),
              18446744073709551615u);
    EXPECT_EQ(selkwarden_record::read_as_parsed<std::vector<std::string>>("{}").error(),
              "invalid type: map, expected a sequence");
    // read_text adds the position, and column 2 is where the 5 begins after the leading space.
    EXPECT_EQ(selkwarden_record::read_text<std::string>(" 5 ").error(),
              "invalid type: integer `5`, expected a string at line 1 column 2");
}

}  // namespace
