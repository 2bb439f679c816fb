/*
 * Checks selkwarden_record::read_text against exact outcome strings. Each input becomes either "OK
 * " followed by the record written back, or "ERR " followed by the reader's message with its line
 * and column, so one table can hold both successes and failures. The tests cover error positions,
 * field values that start in a usual form and then go wrong, key order and escaped spellings,
 * duplicate keys, malformed JSON, string decoding, enumeration forms and nesting depth. Most
 * inputs are read as model::VaultData; a few are read as model::Item directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "selkwarden_core/model.hpp"

namespace {

using namespace selkwarden_core;

// Writing a successful result back out, instead of comparing fields, also pins down defaults and
// key order. A failure keeps the reader's full text, position included.
template <class T>
std::string outcome(std::string_view text) {
    auto result = selkwarden_record::read_text<T>(text);
    return result ? "OK " + selkwarden_record::write(*result) : "ERR " + result.error();
}

// The name is used only in the failure message; input and expected are compared as whole strings.
struct Case {
    std::string_view name;
    std::string input;
    std::string expected;
};

// The "trailing white space" case gives only items, yet folders is written as an empty array, so
// an absent folders key defaults to empty.
const std::string empty_vault = R"(OK {"items":[],"folders":[]})";

TEST(RecordText, ErrorsCarryTheirPosition) {
    const Case cases[] = {
        {"empty text", "", "ERR EOF while parsing a value at line 1 column 0"},
        {"only white space", " \n\t\r ", "ERR EOF while parsing a value at line 2 column 3"},
        {"value on the second line", "{\n  \"items\": 5\n}",
         "ERR invalid type: integer `5`, expected a sequence at line 2 column 12"},
        {"second value", "{} {}", "ERR trailing characters at line 1 column 4"},
        {"missing field after the closing brace", "{\"items\":[{\"id\":\"a\"}]}",
         "ERR missing field `kind` at line 1 column 20"},
        {"duplicate title with equal values",
         R"({"items":[{"id":"a","kind":"note","title":"t","title":"t"}]})",
         "ERR duplicate field `title` at line 1 column 53"},
        {"duplicate after null", R"({"items":null,"items":[]})",
         "ERR invalid type: null, expected a sequence at line 1 column 13"},
        {"duplicate of a defaulted field", R"({"folders":[],"folders":[]})",
         "ERR duplicate field `folders` at line 1 column 23"},
        {"duplicate reported before its value is read", R"({"folders":[],"folders":x})",
         "ERR duplicate field `folders` at line 1 column 23"},
        {"unknown keys may repeat", R"({"x":1,"x":[],"x":{"x":2,"x":3}})", empty_vault},
        {"trailing white space", "{\"items\":[]}  \r\n\t\n", empty_vault},
        {"trailing comma in a record array", R"({"items":[["a","login","t",]]})",
         "ERR trailing comma at line 1 column 28"},
        {"trailing comma after the last field",
         R"({"items":[["a","login","t",false,null,null,null,null,0,0,]]})",
         "ERR trailing comma at line 1 column 58"},
    };
    // Streaming c.name makes a failing row identify itself.
    for (const auto& c : cases)
        EXPECT_EQ(outcome<model::VaultData>(c.input), c.expected) << c.name;
}

// A field's text, literal or number that starts as the usual kind and then turns out not to be:
// the same result and position as when read by the general paths from its first byte.
TEST(RecordText, FieldsThatLeaveTheUsualForm) {
    // The prefix is 46 bytes and ends in a comma, so each case appends a single further field.
    // Example: 46 bytes plus "favorite": (11) plus fals (4) gives 61, and the } that follows is
    // byte 62, where "expected ident" is reported.
    const std::string item = R"({"items":[{"id":"a","kind":"note","title":"t",)";
    // Each failure is reported where the first bad byte ends. In the first case, 17 bytes of
    // prefix plus the 2-byte and 3-byte characters put the 0xff byte at column 23.
    const Case cases[] = {
        {"multi-byte characters, then invalid UTF-8",
         "{\"items\":[{\"id\":\"\xc3\xa4\xe2\x82\xac\xff\"}]}",
         "ERR invalid UTF-8 in string at line 1 column 23"},
        {"a multi-byte character, then a control character",
         "{\"items\":[{\"id\":\"\xc3\xa4\x01\"}]}",
         "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
         "19"},
        {"a multi-byte character, then a bad escape", "{\"items\":[{\"id\":\"\xc3\xa4\\q\"}]}",
         "ERR invalid escape at line 1 column 21"},
        {"a multi-byte character, then the end of the text",
         "{\"items\":[{\"id\":\"\xc3\xa4"
         "b",
         "ERR EOF while parsing a string at line 1 column 20"},
        {"a multi-byte character cut off by the end of the text",
         "{\"items\":[{\"id\":\"\xc3\xa4\xe2\x82",
         "ERR invalid UTF-8 in string at line 1 column 20"},
        {"multi-byte characters around an escape",
         R"({"items":[{"id":"ä\n","kind":"note","title":"😀"}]})",
         R"(OK {"items":[{"id":"ä\n","kind":"note","title":"😀","favorite":false,"folder":null,)"
         R"("login":null,"totp":null,"note":null,"created_at":0,"updated_at":0}],"folders":[]})"},
        {"a literal one byte short", item + R"("favorite":fals}]})",
         "ERR expected ident at line 1 column 62"},
        {"a literal cut off by the end of the text", item + R"("favorite":fals)",
         "ERR EOF while parsing a value at line 1 column 61"},
        {"a literal with a wrong last byte", item + R"("folder":nulL}]})",
         "ERR expected ident at line 1 column 59"},
        {"twenty digits", item + R"("created_at":12345678901234567890}]})",
         "ERR invalid value: integer `12345678901234567890`, expected i64 at line 1 column 79"},
        {"twenty-one digits", item + R"("created_at":123456789012345678901}]})",
         "ERR invalid type: floating point `123456789012345683968.0`, expected i64 at line 1 "
         "column 80"},
    };
    // Same loop as above; the row name tags any mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(outcome<model::VaultData>(c.input), c.expected) << c.name;
}

// A key is a field's only when it is the whole key after unescaping, whatever order, spacing or
// spelling the keys come in; a repeated field fails where its second key ends.
TEST(RecordText, KeysInAnyOrderAndSpelling) {
    // A note item that gives only id, kind and title is written with favorite false, every
    // optional field null and both timestamps 0.
    const std::string bare_item =
        R"(OK {"items":[{"id":"a","kind":"note","title":"t","favorite":false,"folder":null,)"
        R"("login":null,"totp":null,"note":null,"created_at":0,"updated_at":0}],"folders":[]})";
    const Case cases[] = {
        {"repeated as the key expected next",
         R"({"items":[{"kind":"note","id":"a","kind":"note","title":"t"}]})",
         "ERR duplicate field `kind` at line 1 column 40"},
        {"repeated in escaped spelling",
         R"({"items":[{"id":"a","kind":"note","title":"t","ti\u0074le":"u"}]})",
         "ERR duplicate field `title` at line 1 column 58"},
        {"shorter and longer keys than a field's",
         R"({"items":[{"id":"a","kind":"note","titl":1,"titles":2,"title":"t"}]})", bare_item},
        {"white space around keys and values",
         R"({"items":[{ "id" : "a" , "kind" : "note" , "title" : "t" }]})", bare_item},
        {"escaped variant name", R"({"items":[{"id":"a","kind":"n\u006fte","title":"t"}]})",
         bare_item},
        {"escaped variant key", R"({"items":[{"id":"a","kind":{"n\u006fte":null},"title":"t"}]})",
         bare_item},
        {"key cut off", R"({"items":[{"id":"a","kind":"note","tit)",
         "ERR EOF while parsing a string at line 1 column 38"},
        {"text ends after a key", R"({"items":[{"id")",
         "ERR EOF while parsing an object at line 1 column 15"},
        {"invalid UTF-8 in a key", "{\"items\":[{\"id\":\"a\",\"ti\xff\":1}]}",
         "ERR invalid UTF-8 in string at line 1 column 24"},
        {"control character in a key", "{\"items\":[{\"id\":\"a\",\"ti\x01\":1}]}",
         "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 23"},
    };
    // Same loop as above.
    for (const auto& c : cases)
        EXPECT_EQ(outcome<model::VaultData>(c.input), c.expected) << c.name;
}

// The position is 10 + 14 + 12 + 14 bytes of earlier fields plus the 8-byte second "folder" key,
// which gives column 58.
TEST(RecordText, NullFolderOnceThenTwice) {
    // Null counts as given: the key may not come again.
    EXPECT_EQ(outcome<model::Item>(R"({"id":"a","kind":"note","title":"t","folder":null,)"
                                   R"("folder":"f"})"),
              "ERR duplicate field `folder` at line 1 column 58");
}

// The reader's own texts for text that is not JSON; unknown keys are still parsed.
TEST(RecordText, MalformedJson) {
    // Only the message text is fixed here, not the column. Rows that use the unknown key "x" show
    // that skipped values are still fully validated.
    const Case cases[] = {
        {"unterminated array", R"({"items":[)", "ERR EOF while parsing a list"},
        {"unterminated object", R"({"items":[])", "ERR EOF while parsing an object"},
        {"missing colon", R"({"items" []})", "ERR expected `:`"},
        {"missing comma", R"({"x":1 "items":[]})", "ERR expected `,` or `}`"},
        {"missing comma in a list", R"({"folders":["a" "b"]})", "ERR expected `,` or `]`"},
        {"trailing comma in an object", R"({"items":[],})", "ERR trailing comma"},
        {"trailing comma in a list", R"({"folders":["a",]})", "ERR trailing comma"},
        {"trailing comma in a skipped list", R"({"x":[1,]})", "ERR trailing comma"},
        {"key not a string", R"({1:2})", "ERR key must be a string"},
        {"skipped key not a string", R"({"x":{1:2}})", "ERR key must be a string"},
        {"unterminated string", R"({"x":"abc)", "ERR EOF while parsing a string"},
        {"bad escape", R"({"x":"\q"})", "ERR invalid escape"},
        {"bad hex escape", R"({"x":"\u12g4"})", "ERR invalid escape"},
        {"lone high surrogate", R"({"x":"\ud800"})", "ERR unexpected end of hex escape"},
        {"high surrogate then no low", R"({"x":"\ud800\u0041"})",
         "ERR lone leading surrogate in hex escape"},
        {"lone low surrogate", R"({"x":"\udc00"})", "ERR lone trailing surrogate in hex escape"},
        {"raw control character", "{\"x\":\"a\x01\"}",
         "ERR control character (\\u0000-\\u001F) found while parsing a string"},
        {"raw line feed", "{\"x\":\"a\nb\"}",
         "ERR control character (\\u0000-\\u001F) found while parsing a string"},
        {"invalid UTF-8 byte", "{\"x\":\"\xff\"}", "ERR invalid UTF-8 in string"},
        {"overlong UTF-8", "{\"x\":\"\xc0\xaf\"}", "ERR invalid UTF-8 in string"},
        {"UTF-8 surrogate", "{\"x\":\"\xed\xa0\x80\"}", "ERR invalid UTF-8 in string"},
        {"truncated UTF-8", "{\"x\":\"\xe2\x82\"}", "ERR invalid UTF-8 in string"},
        {"beyond U+10FFFF", "{\"x\":\"\xf4\x90\x80\x80\"}", "ERR invalid UTF-8 in string"},
        {"leading zero", R"({"x":01})", "ERR invalid number"},
        {"fraction without digits", R"({"x":1.})", "ERR invalid number"},
        {"exponent without digits", R"({"x":1e+})", "ERR invalid number"},
        {"minus alone", R"({"x":-})", "ERR invalid number"},
        {"beyond double", R"({"x":1e400})", "ERR number out of range"},
        {"beyond double, negative", R"({"x":-1.5e999})", "ERR number out of range"},
        {"plus sign", R"({"x":+1})", "ERR expected value"},
        {"bad literal", R"({"x":tru})", "ERR expected ident"},
        {"not a value", R"({"x":})", "ERR expected value"},
        {"single quotes", R"({'x':1})", "ERR key must be a string"},
    };
    for (const auto& c : cases) {
        const auto result = outcome<model::VaultData>(c.input);
        EXPECT_TRUE(result.starts_with(c.expected + " at line 1 column "))
            << c.name << ": " << result;
    }
}

TEST(RecordText, StringsDecode) {
    // Places the JSON text as the title value of an otherwise minimal item and returns the decoded
    // title or the error.
    const auto title = [](std::string_view json) {
        auto item = selkwarden_record::read_text<model::Item>(
            R"({"id":"a","kind":"note","title":)" + std::string(json) + "}");
        return item ? item->title : "ERR " + item.error();
    };
    // Hex digits are accepted in either case; each escape becomes that character's UTF-8 bytes.
    EXPECT_EQ(title(R"("\u00e4\u00C4")"), "äÄ");
    // A high surrogate escape followed by a low one is joined into one four-byte character.
    EXPECT_EQ(title(R"("\ud83d\ude00")"), "😀");
    // The expected value is built with a length so that it holds one NUL byte; the string literal
    // "\0" would yield an empty std::string.
    EXPECT_EQ(title(R"("\u0000")"), std::string(1, '\0'));
    // Escaped slash, backslash and quote each decode to the single character.
    EXPECT_EQ(title(R"("a\/b\\c\"d")"), "a/b\\c\"d");
    // 0x7f lies outside the rejected 0x00-0x1F range, so it passes through raw, as do multi-byte
    // characters.
    EXPECT_EQ(title("\"\x7f €😀\""), "\x7f €😀");
    // Keys are compared after unescaping.
    EXPECT_EQ(outcome<model::Item>(R"({"\u0069d":"a","kind":"note","title":"t"})"),
              outcome<model::Item>(R"({"id":"a","kind":"note","title":"t"})"));
}

TEST(RecordText, EnumerationForms) {
    // The JSON text replaces the kind value; the 17-byte prefix {"id":"a","kind": puts its first
    // byte at column 18.
    const auto kind = [](std::string_view json) {
        auto item = selkwarden_record::read_text<model::Item>(
            R"({"id":"a","kind":)" + std::string(json) + R"(,"title":"t"})");
        return item ? std::string(model::debug_name(item->kind)) : "ERR " + item.error();
    };
    // An object with exactly one variant key and a null payload selects that variant; spaces
    // inside it are allowed.
    EXPECT_EQ(kind(R"({ "card" : null })"), "Card");
    // Both this row and the next fail right after the comma at column 30, before any second key is
    // looked at, so a variant object can hold only one key.
    EXPECT_EQ(kind(R"({"card":null,})"), "ERR expected value at line 1 column 30");
    EXPECT_EQ(kind(R"({"card":null,"note":null})"), "ERR expected value at line 1 column 30");
    // An empty object fails at its closing brace (17 + 2 = 19); a bare literal fails at its first
    // byte, column 18.
    EXPECT_EQ(kind(R"({})"), "ERR expected value at line 1 column 19");
    EXPECT_EQ(kind(R"(true)"), "ERR expected value at line 1 column 18");
    // Card takes no payload, so any value but null is a type error, reported after the string ends
    // at column 28.
    EXPECT_EQ(kind(R"({"card":"x"})"),
              R"(ERR invalid type: string "x", expected unit at line 1 column 28)");
}

// Deep input fails with a text instead of exhausting the stack, in records and skipped values.
TEST(RecordText, NestingLimit) {
    const auto nested = [](std::size_t depth) {
        // Puts depth empty arrays, nested inside one another, under the unknown key x, so the
        // depth is reached while a value is being skipped.
        return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    // The reader's depth limit lies above 120 nested arrays plus the outer object, and at or below
    // 100000.
    EXPECT_EQ(outcome<model::VaultData>(nested(120)), empty_vault);
    EXPECT_TRUE(outcome<model::VaultData>(nested(100000))
                    .starts_with("ERR recursion limit exceeded at line 1 column "));
    const std::string deep_objects = std::string(100000, '{');
    // The second brace is not a string key, so the key error comes before the depth limit could be
    // reached.
    EXPECT_TRUE(outcome<model::VaultData>(R"({"x":)" + deep_objects)
                    .starts_with("ERR key must be a string"));
    // Nests objects through the key "a"; 200 levels exceed the limit where 121 did not.
    std::string deep_keys;
    for (int i = 0; i < 200; ++i)
        deep_keys += R"({"a":)";
    EXPECT_TRUE(outcome<model::VaultData>(deep_keys).starts_with("ERR recursion limit exceeded"));
}

}  // namespace
