/*
 * Compares the two record readers on items, TOTP data and vault data: read_text under the text
 * rules and read_as_parsed under the parsed-value rules. Each outcome is folded into one string,
 * "OK" with the value written again or "ERR" with the error text, so one Case holds what both
 * readers should give. Errors under the text rules are matched only as a prefix, since they end
 * with a position. value_expected holds the parsed-value outcome wherever the two readers differ.
 * The last test checks that lists read from text keep no spare capacity.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "selkwarden_core/model.hpp"
#include "selkwarden_record/arguments.hpp"

namespace {

using namespace selkwarden_core;
using nlohmann::ordered_json;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::StartsWith;

// "OK <written again>" or "ERR <text>", so one expectation covers value and error.
template <class T>
std::string from_text(std::string_view text) {
    // Writing the read value back spells out every defaulted field, so each OK case also checks
    // the defaults.
    auto result = selkwarden_record::read_text<T>(text);
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

template <class T>
std::string from_value(std::string_view text) {
    // The same folding for the reader that works on an already parsed value.
    auto result = selkwarden_record::read_as_parsed<T>(text);
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

// The written form of an item given only id, kind and title: favorite false, the four optionals
// null and both times 0, in the member order the writer emits.
constexpr std::string_view bare_item =
    R"({"id":"a","kind":"login","title":"t","favorite":false,"folder":null,"login":null,)"
    R"("totp":null,"note":null,"created_at":0,"updated_at":0})";

// Adds members after the three required ones, so a case names only what it varies.
std::string item_with(std::string_view members) {
    return R"({"id":"a","kind":"login","title":"t",)" + std::string(members) + "}";
}

// ordered_json keeps bare_item's member order, and assigning to an existing key replaces its value
// in place, so the result matches the writer's order. A key not already in bare_item would be
// appended at the end instead.
std::string written_item_with(std::string_view key, std::string_view value) {
    auto v = ordered_json::parse(bare_item);
    v[std::string(key)] = ordered_json::parse(value);
    return "OK " + v.dump();
}

// One input checked under both rules, with one expected outcome unless value_expected overrides
// it.
struct Case {
    std::string name;
    std::string input;
    std::string expected;        // "OK <json>" or "ERR <text without position>"
    std::string value_expected;  // where the parsed-value rules say something else
};

void expect_both(const Case& c, const std::string& text_outcome, const std::string& value_outcome) {
    SCOPED_TRACE(c.name + ": " + c.input);
    const bool is_error = c.expected.starts_with("ERR ");
    if (is_error)
        EXPECT_THAT(text_outcome, StartsWith(c.expected + " at line 1 column "));
    else
        EXPECT_EQ(text_outcome, c.expected);
    // The parsed-value outcome carries no position and must match exactly. It falls back to
    // expected when value_expected is empty.
    EXPECT_EQ(value_outcome, c.value_expected.empty() ? c.expected : c.value_expected);
}

// The tail of the unknown-variant error, listing the four kinds in order.
const std::string kinds = "expected one of `login`, `totp`, `note`, `card`";

// kind is read from a string or from an object with one member holding null. For other shapes the
// text rules say only "expected value", while the parsed-value rules name the shape. An item
// written as an array lists fields in order, needs at least the three required ones and holds at
// most ten. Unknown keys, whether nested or differently cased, are skipped. The first fault in
// input order is the one reported.
TEST(RecordRead, ItemInBothReaders) {
    const std::string ok_bare = "OK " + std::string(bare_item);
    const Case cases[] = {
        {"only the required fields", R"({"id":"a","kind":"login","title":"t"})", ok_bare, ""},
        {"array of the three required", R"(["a","login","t"])", ok_bare, ""},
        {"empty object", "{}", "ERR missing field `id`", ""},
        {"only id", R"({"id":"a"})", "ERR missing field `kind`", ""},
        {"id and title", R"({"title":"t","id":"a"})", "ERR missing field `kind`", ""},
        {"kind with capital", R"({"id":"a","kind":"Login","title":"t"})",
         "ERR unknown variant `Login`, " + kinds, ""},
        {"kind as one-member object", R"({"id":"a","kind":{"totp":null},"title":"t"})",
         written_item_with("kind", R"("totp")"), ""},
        {"kind object with unknown name", R"({"id":"a","kind":{"Note":null},"title":"t"})",
         "ERR unknown variant `Note`, " + kinds, ""},
        {"kind object with a value", R"({"id":"a","kind":{"note":1},"title":"t"})",
         "ERR invalid type: integer `1`, expected unit", ""},
        {"kind null", R"({"id":"a","kind":null,"title":"t"})", "ERR expected value",
         "ERR invalid type: null, expected string or map"},
        {"kind number", R"({"id":"a","kind":3,"title":"t"})", "ERR expected value",
         "ERR invalid type: integer `3`, expected string or map"},
        {"kind array", R"({"id":"a","kind":["login"],"title":"t"})", "ERR expected value",
         "ERR invalid type: sequence, expected string or map"},
        {"kind empty object", R"({"id":"a","kind":{},"title":"t"})", "ERR expected value",
         "ERR invalid value: map, expected map with a single key"},
        {"kind object with two members",
         R"({"id":"a","kind":{"login":null,"note":null},"title":"t"})", "ERR expected value",
         "ERR invalid value: map, expected map with a single key"},
        {"kind with escapes", R"({"id":"a","kind":"n\u006fte","title":"t"})",
         written_item_with("kind", R"("note")"), ""},
        {"favorite null", item_with(R"("favorite":null)"),
         "ERR invalid type: null, expected a boolean", ""},
        {"favorite as number", item_with(R"("favorite":1)"),
         "ERR invalid type: integer `1`, expected a boolean", ""},
        {"created_at null", item_with(R"("created_at":null)"),
         "ERR invalid type: null, expected i64", ""},
        {"login text null", item_with(R"("login":{"password":null})"),
         "ERR invalid type: null, expected a string", ""},
        {"optionals null", item_with(R"("folder":null,"login":null,"totp":null,"note":null)"),
         ok_bare, ""},
        {"login as empty array", item_with(R"("login":[])"),
         written_item_with("login", R"({"username":"","email":"","password":"","url":"",)"
                                    R"("notes":"","custom_fields":[]})"),
         ""},
        {"totp as empty array", item_with(R"("totp":[])"),
         "ERR invalid length 0, expected struct TotpData with 6 elements", ""},
        {"totp array with secret only", item_with(R"("totp":["S"])"),
         written_item_with("totp", R"({"secret":"S","issuer":"","account":"",)"
                                   R"("algorithm":"Sha1","digits":6,"period":30})"),
         ""},
        {"algorithm upper case", item_with(R"("totp":{"secret":"S","algorithm":"SHA256"})"),
         "ERR unknown variant `SHA256`, expected one of `Sha1`, `Sha256`, `Sha512`", ""},
        {"custom field without value", item_with(R"("login":{"custom_fields":[{"name":"n"}]})"),
         "ERR missing field `value`", ""},
        {"custom fields as object", item_with(R"("login":{"custom_fields":{}})"),
         "ERR invalid type: map, expected a sequence", ""},
        {"custom field short array", item_with(R"("login":{"custom_fields":[["n"]]})"),
         "ERR invalid length 1, expected struct CustomField with 3 elements", ""},
        {"unknown keys with nested values",
         R"({"x":{"a":[1,{"b":null}],"c":"d"},"id":"a","kind":"login","x":[[]],"title":"t",)"
         R"("y":-1.5e3,"z":true})",
         ok_bare, ""},
        {"a differently cased key is unknown", item_with(R"("Title":5)"), ok_bare, ""},
        {"item as string", R"("x")", R"(ERR invalid type: string "x", expected struct Item)", ""},
        {"item as null", "null", "ERR invalid type: null, expected struct Item", ""},
        {"item as boolean", "false", "ERR invalid type: boolean `false`, expected struct Item", ""},
        {"array of one", R"(["a"])", "ERR invalid length 1, expected struct Item with 10 elements",
         ""},
        {"array of eleven", R"(["a","login","t",false,null,null,null,null,0,0,"extra"])",
         "ERR trailing characters", "ERR invalid length 11, expected fewer elements in array"},
        {"array element of wrong type before its end", R"(["a","login",5,"x","y"])",
         "ERR invalid type: integer `5`, expected a string", ""},
        {"first error in member order", R"({"favorite":null,"id":5})",
         "ERR invalid type: null, expected a boolean", ""},
        {"value error before a missing field", R"({"title":1})",
         "ERR invalid type: integer `1`, expected a string", ""},
        {"negative time", item_with(R"("created_at":-5)"), written_item_with("created_at", "-5"),
         ""},
        {"smallest time", item_with(R"("updated_at":-9223372036854775808)"),
         written_item_with("updated_at", "-9223372036854775808"), ""},
        {"time above i64", item_with(R"("updated_at":9223372036854775808)"),
         "ERR invalid value: integer `9223372036854775808`, expected i64", ""},
        {"minus zero is an integer", item_with(R"("created_at":-0)"), ok_bare, ""},
        {"texts with escapes and non-ASCII",
         R"({"id":"\u00e4\ud83d\ude00\/","kind":"card","title":"\"\\\b\f\n\r\t\u0001"})",
         "OK {\"id\":\"ä😀/\",\"kind\":\"card\",\"title\":\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\","
         "\"favorite\":false,\"folder\":null,\"login\":null,\"totp\":null,\"note\":null,"
         "\"created_at\":0,\"updated_at\":0}",
         ""},
    };
    // Each input goes through both readers.
    for (const auto& c : cases)
        expect_both(c, from_text<model::Item>(c.input), from_value<model::Item>(c.input));
}

// What the text rules refuse as a key given twice, the parsed-value rules read as a parsed value
// holds it: once, in the place of its first, with its last value; the first value is not read.
TEST(RecordRead, KeysGivenTwiceInBothReaders) {
    // In the second case the parsed-value rules keep only the last id, "a", so the item reads as
    // the bare one.
    const std::string ok_bare = "OK " + std::string(bare_item);
    // In "the first place is kept", favorite sits before id but takes its last value, false, so
    // the first fault found is id's 5. In "places by first key", note keeps its first place and
    // its last value null, so title's last value 3 becomes the fault.
    const Case cases[] = {
        {"title twice", R"({"id":"a","kind":"login","title":"t","title":"u"})",
         "ERR duplicate field `title`", written_item_with("title", R"("u")")},
        {"a first value that cannot be read", R"({"id":5,"kind":"login","title":"t","id":"a"})",
         "ERR invalid type: integer `5`, expected a string", ok_bare},
        {"the first place is kept", R"({"favorite":1,"id":5,"favorite":false})",
         "ERR invalid type: integer `1`, expected a boolean",
         "ERR invalid type: integer `5`, expected a string"},
        {"places by first key", R"({"note":1,"title":2,"note":null,"title":3})",
         "ERR invalid type: integer `1`, expected a string",
         "ERR invalid type: integer `3`, expected a string"},
        {"a nested record", item_with(R"("login":{"password":1,"password":"p"})"),
         "ERR invalid type: integer `1`, expected a string",
         written_item_with("login", R"({"username":"","email":"","password":"p","url":"",)"
                                    R"("notes":"","custom_fields":[]})")},
        {"an enumeration's key twice", R"({"id":"a","kind":{"note":1,"note":null},"title":"t"})",
         "ERR invalid type: integer `1`, expected unit", written_item_with("kind", R"("note")")},
        {"an enumeration's key twice and another",
         R"({"id":"a","kind":{"note":null,"note":null,"totp":null},"title":"t"})",
         "ERR expected value", "ERR invalid value: map, expected map with a single key"},
        {"an unknown key twice", item_with(R"("x":1,"x":[2])"), ok_bare, ""},
    };
    for (const auto& c : cases)
        expect_both(c, from_text<model::Item>(c.input), from_value<model::Item>(c.input));
}

// Malformed text fails alike under both rules: the reader's own text with its position, never a
// piece of the input.
TEST(RecordRead, MalformedTextUnderTheParsedValueRules) {
    // A local Case that shadows the file's own, holding a single expected text because both rules
    // must agree here.
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"id":"geheim-\ud800-x"})", "unexpected end of hex escape at line 1 column 20"},
        {"{\"id\":\"geheim\xff\"}", "invalid UTF-8 in string at line 1 column 14"},
        {R"({"id" "geheim"})", "expected `:` at line 1 column 7"},
        // Checked whole first: a fault of reading before it does not count.
        {R"({"id":5,"x":[tru]})", "expected ident at line 1 column 17"},
        {R"({"id":5} "geheim")", "trailing characters at line 1 column 10"},
        {"\n  [geheim]", "expected value at line 2 column 4"},
    };
    // Only the parsed-value reader is checked here, since the text rules already fail on malformed
    // syntax. Its parse of the whole text runs before any field is read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(from_value<model::Item>(c.text), "ERR " + std::string(c.error));
    }
    // The item's text up to "x": is 40 characters long, so the depth-th '[' sits at column 40 +
    // depth.
    const auto nested = [](std::size_t depth) {
        return R"({"id":"a","kind":"note","title":"t","x":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    // 127 arrays inside the item's object make 128 levels and pass. One more array goes past the
    // limit at its own bracket, at column 40 + 128 = 168.
    EXPECT_THAT(from_value<model::Item>(nested(127)), StartsWith("OK "));
    EXPECT_EQ(from_value<model::Item>(nested(128)),
              "ERR recursion limit exceeded at line 1 column 168");
}

// Integers: range per field, fractions and exponents refused even when whole.
TEST(RecordRead, NumbersInBothReaders) {
    // A TotpData text giving only secret, digits and period, so the other fields take their
    // defaults.
    const auto totp = [](std::string_view digits, std::string_view period) {
        return R"({"secret":"S","digits":)" + std::string(digits) + R"(,"period":)" +
               std::string(period) + "}";
    };
    // Its written form, with empty issuer and account and SHA-1 filled in.
    const auto written = [](std::string_view digits, std::string_view period) {
        return R"(OK {"secret":"S","issuer":"","account":"","algorithm":"Sha1","digits":)" +
               std::string(digits) + R"(,"period":)" + std::string(period) + "}";
    };
    // digits is read as u32 and period as u64, and any number with a fraction or an exponent is
    // refused even when whole. A number beyond both u64 and i64 is held as floating point, so its
    // error names a float, while one just above u32 still names an integer. A lone -0 is an
    // integer; -0.0 is not.
    const Case cases[] = {
        {"digits -1", totp("-1", "30"), "ERR invalid value: integer `-1`, expected u32", ""},
        {"digits above u32", totp("4294967296", "30"),
         "ERR invalid value: integer `4294967296`, expected u32", ""},
        {"digits 6.0", totp("6.0", "30"), "ERR invalid type: floating point `6.0`, expected u32",
         ""},
        {"digits 1e3", totp("1e3", "30"), "ERR invalid type: floating point `1000.0`, expected u32",
         ""},
        {"digits 0.5", totp("5E-1", "30"), "ERR invalid type: floating point `0.5`, expected u32",
         ""},
        {"digits quoted", totp(R"("6")", "30"), R"(ERR invalid type: string "6", expected u32)",
         ""},
        {"digits largest and period 0", totp("4294967295", "0"), written("4294967295", "0"), ""},
        {"digits 0", totp("0", "30"), written("0", "30"), ""},
        {"digits -0", totp("-0", "30"), written("0", "30"), ""},
        {"period largest", totp("6", "18446744073709551615"), written("6", "18446744073709551615"),
         ""},
        {"period beyond 64 bits", totp("6", "18446744073709551616"),
         "ERR invalid type: floating point `18446744073709551616.0`, expected u64", ""},
        {"period far below i64", totp("6", "-9223372036854775809"),
         "ERR invalid type: floating point `-9223372036854775808.0`, expected u64", ""},
        {"period -0.0", totp("6", "-0.0"), "ERR invalid type: floating point `-0.0`, expected u64",
         ""},
        {"period null", totp("6", "null"), "ERR invalid type: null, expected u64", ""},
        {"period boolean", totp("6", "true"), "ERR invalid type: boolean `true`, expected u64", ""},
        {"period array", totp("6", "[30]"), "ERR invalid type: sequence, expected u64", ""},
    };
    for (const auto& c : cases)
        expect_both(c, from_text<model::TotpData>(c.input), from_value<model::TotpData>(c.input));
}

// A vault is either an object with items and folders, each defaulting to an empty list, or an
// array of at most those two in that order. A third array element gives "trailing characters"
// under the text rules. Lists keep their order and their duplicates, and the first failing element
// decides the error.
TEST(RecordRead, VaultDataInBothReaders) {
    const Case cases[] = {
        {"empty object", "{}", R"(OK {"items":[],"folders":[]})", ""},
        {"empty array", "[]", R"(OK {"items":[],"folders":[]})", ""},
        {"order kept", R"({"folders":["b","a","b"],"items":[["2","note","y"],["1","totp","x"]]})",
         R"(OK {"items":[)" +
             std::string(R"({"id":"2","kind":"note","title":"y","favorite":false,)"
                         R"("folder":null,"login":null,"totp":null,"note":null,)"
                         R"("created_at":0,"updated_at":0},)") +
             R"({"id":"1","kind":"totp","title":"x","favorite":false,"folder":null,)"
             R"("login":null,"totp":null,"note":null,"created_at":0,"updated_at":0})" +
             R"(],"folders":["b","a","b"]})",
         ""},
        {"items null", R"({"items":null})", "ERR invalid type: null, expected a sequence", ""},
        {"folder not a string", R"({"folders":["a",1]})",
         "ERR invalid type: integer `1`, expected a string", ""},
        {"second item fails", R"({"items":[["1","note","x"],{"id":"2"}]})",
         "ERR missing field `kind`", ""},
        {"three elements", R"([[],[],[]])", "ERR trailing characters",
         "ERR invalid length 3, expected fewer elements in array"},
        {"a number", "7", "ERR invalid type: integer `7`, expected struct VaultData", ""},
    };
    for (const auto& c : cases)
        expect_both(c, from_text<model::VaultData>(c.input), from_value<model::VaultData>(c.input));
}

// A list ends with room for exactly its elements, counted past the brackets, commas and quotes
// inside texts and unknown values, escaped ones included, wherever they fall in the counting
// scan's 64-byte blocks; elements smaller in text than in memory get it in steps.
TEST(RecordRead, ListsGetRoomForExactlyTheirElements) {
    // Element i is i % 7 'a's, then the piece, then 7 - i % 7 'b's. Each element is therefore 7
    // plus the piece long, yet the piece moves one place per element and so lands at every offset
    // across the 64-byte blocks. For example, element 3 with "xyz" reads "aaaxyzbbbb".
    const auto strings = [](std::size_t count, std::string_view piece) {
        std::string text = "[";
        for (std::size_t i = 0; i < count; ++i) {
            text += i == 0 ? "\"" : ",\"";
            text += std::string(i % 7, 'a') + std::string(piece) + std::string(7 - i % 7, 'b');
            text += '"';
        }
        return text + "]";
    };
    // Each element costs three bytes of text, far below one std::string, so room is made in steps.
    // Even so, all 5000 must end with no spare room.
    const auto empty_texts = [](std::size_t count) {
        std::string text = R"(["")";
        for (std::size_t i = 1; i < count; ++i)
            text += R"(,"")";
        return text + "]";
    };
    const struct {
        std::string name;
        std::string text;
        std::size_t count;
    } cases[] = {
        {"brackets and commas in texts", R"(["a,b","c]d","e}f","g{h","i[j"])", 5},
        {"escaped quotes and backslashes", R"(["\"],[","x\\","y\\\"z,"])", 3},
        {"white space between the elements", "[ \"a\" ,\n \"b\" ,\t\"c\" ]", 3},
        {"plain texts over many blocks", strings(100, "xyz"), 100},
        {"special characters over many blocks", strings(100, "],\\\"{"), 100},
        {"backslash runs over many blocks", strings(100, "\\\\\\\\"), 100},
        {"one element", R"(["a"])", 1},
        {"empty texts over many steps", empty_texts(5000), 5000},
    };
    // Capacity equal to size shows that no spare room was left after the last step.
    for (const auto& c : cases) {
        auto read = selkwarden_record::read_text<std::vector<std::string>>(c.text);
        ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error();
        EXPECT_EQ(read->size(), c.count) << c.name;
        EXPECT_EQ(read->capacity(), read->size()) << c.name;
    }
    // Unknown values that nest lists and objects, and texts holding ']' or ',', sit among the
    // items. The item count must still come to 3, and the third item's two custom fields, one a
    // full three-element array, must come to 2.
    auto data = selkwarden_record::read_text<model::VaultData>(
        R"({"items":[{"id":"a","kind":"note","title":"t","x":[1,[2,3],{"y":",]"}]},)"
        R"({"id":"b","kind":"note","title":"]","x":{"z":[[],{}]}},)"
        R"(["c","note","t,",false,null,{"custom_fields":[["n","v"],["m","w",true]]}]],)"
        R"("folders":[]})");
    ASSERT_TRUE(data.has_value()) << data.error();
    EXPECT_EQ(data->items.size(), 3u);
    EXPECT_EQ(data->items.capacity(), 3u);
    EXPECT_EQ(data->items[2].login->custom_fields.capacity(), 2u);
}

}  // namespace
