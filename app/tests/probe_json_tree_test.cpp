/*
 * Checks read_tree against nlohmann's general parser. The tree, the key order and the kind of each
 * number must match. Exact error texts with line and column are checked for malformed input, so a
 * string's contents never show up in an error. Nesting up to 128 levels is accepted. kinds()
 * renders each number's kind, because equality and dump() treat u, i and f alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "probe_json_tree.hpp"

namespace {

using probe_json::read_tree;
using Json = nlohmann::ordered_json;

// The value's shape with the kind of every number, which equality and dump() do not show.
std::string kinds(const Json& value) {
    // Every value other than a number, array or object falls to type_name(), such as "string",
    // "null" or "boolean".
    switch (value.type()) {
        case Json::value_t::number_unsigned:
            return "u";
        case Json::value_t::number_integer:
            return "i";
        case Json::value_t::number_float:
            return "f";
        case Json::value_t::array: {
            std::string text = "[";
            for (const auto& element : value)
                text += kinds(element) + ",";
            return text + "]";
        }
        case Json::value_t::object: {
            std::string text = "{";
            // ordered_json keeps insertion order, so comparing these strings also checks that keys
            // come out in the order read.
            for (const auto& [key, member] : value.items())
                text += key + ":" + kinds(member) + ",";
            return text + "}";
        }
        default:
            return value.type_name();
    }
}

// Callers used the general-purpose parser before: the same tree, key order and number kinds.
TEST(ProbeJsonTree, ReadsWhatTheGeneralParserReads) {
    const std::string_view texts[] = {
        "null",
        " true ",
        "false",
        R"("")",
        R"("text with \"escapes\"\n\t\\ \/ \u00e4 \ud83d\ude00 and ä ✓")",
        "[]",
        "{}",
        R"([1, -1, 0, -0, 1.5, -2.5e-3, 1E2, "x", null, true, [], {}])",
        R"({"b": 1, "a": {"c": [{"d": "e"}, [[]]]}, "": "empty key"})",
        // The last of a repeated key counts, in the place of the first.
        R"({"a": "first", "b": 2, "a": "last"})",
        R"({"a": {"x": 1}, "a": [2]})",
        // Integers at the edges of 64 bits, and beyond them as floats.
        "[18446744073709551615, 18446744073709551616, -9223372036854775808, "
        "-9223372036854775809, 9223372036854775807, 99999999999999999999999]",
        "{\"masterPassword\":\"geheim\",\"more\":1,\"and\":[\"more\"]}",
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        auto tree = read_tree(text);
        ASSERT_TRUE(tree) << tree.error();
        // Reference result from the general parser, whose tree, key order and number kinds
        // read_tree must reproduce.
        const auto expected = Json::parse(text);
        EXPECT_EQ(tree->dump(), expected.dump());
        EXPECT_EQ(kinds(*tree), kinds(expected));
    }
}

// Traced: 18446744073709551615 is UINT64_MAX, kept unsigned. -9223372036854775808 is INT64_MIN,
// kept signed. 2^64 no longer fits, so it becomes a float. "-0" stays an integer, not a float.
TEST(ProbeJsonTree, NumbersKeepTheirKindAndValue) {
    auto tree =
        read_tree("[18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 0.1]");
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(kinds(*tree), "[u,i,f,i,f,]");
    EXPECT_EQ((*tree)[0].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ((*tree)[1].get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ((*tree)[2].get<double>(), 18446744073709551616.0);
    EXPECT_EQ((*tree)[4].get<double>(), 0.1);
}

// The reader's own texts with the position, never a piece of the input.
TEST(ProbeJsonTree, MalformedTextsFailWithThePositionOnly) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 at the first character. For {"a":1 "geheim":2}, the space is column 7
    // and the quote that should have been a comma is column 8. Empty input reports column 0.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"masterPassword":"geheim)", "EOF while parsing a string at line 1 column 25"},
        {R"({"masterPassword":"geheim-\ud800-x"})",
         "unexpected end of hex escape at line 1 column 32"},
        {R"({"masterPassword":"geheim\q"})", "invalid escape at line 1 column 27"},
        {"{\"masterPassword\":\"geh\neim\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {"{\"masterPassword\":\"geheim\xff\"}", "invalid UTF-8 in string at line 1 column 26"},
        {R"({"masterPassword":geheim})", "expected value at line 1 column 19"},
        {R"({"masterPassword" "geheim"})", "expected `:` at line 1 column 19"},
        {R"({"a":1 "geheim":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({geheim:1})", "key must be a string at line 1 column 2"},
        {R"(["geheim",])", "trailing comma at line 1 column 11"},
        {R"(["geheim")", "EOF while parsing a list at line 1 column 9"},
        {R"({"a":"geheim")", "EOF while parsing an object at line 1 column 13"},
        {R"({} "geheim")", "trailing characters at line 1 column 4"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"[01]", "invalid number at line 1 column 3"},
        {"1e999", "number out of range at line 1 column 5"},
        {"\n  [geheim]", "expected value at line 2 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto tree = read_tree(c.text);
        ASSERT_FALSE(tree);
        EXPECT_EQ(tree.error(), c.error);
    }
}

TEST(ProbeJsonTree, NestingIsBounded) {
    // 128 opening brackets are accepted. The 129th, at column 129, exceeds the limit and is where
    // the error points.
    const std::string deep_enough = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(read_tree(deep_enough));
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    auto tree = read_tree(too_deep);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
