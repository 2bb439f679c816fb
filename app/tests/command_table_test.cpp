// Argument taking and names, exactly as the page calls: a name and a JSON argument text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string_view>

#include "shell/clipboard.hpp"
#include "test_support.hpp"

namespace selkwarden {
namespace {

using testing::TestApp;

// Wraps a text as a failing CommandAnswer, so that one EXPECT_EQ checks both that the call failed
// and its whole error text.
CommandAnswer error(std::string text) {
    return std::unexpected(std::move(text));
}

// The error names the key the command wanted, not the key that was sent. Key names must match
// exactly: master_password and MasterPassword both count as a missing masterPassword. A JSON array
// is never read by position for command arguments. generate_password reports length before
// uppercase: with only uppercase given, the missing length is named first.
TEST(CommandTableTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        std::string command;
        std::string arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"create_vault", "{}",
         "invalid args `masterPassword` for command `create_vault`: command create_vault missing "
         "required key masterPassword"},
        {"create_vault", R"({"master_password":"long enough"})",
         "invalid args `masterPassword` for command `create_vault`: command create_vault missing "
         "required key masterPassword"},
        {"unlock_vault", R"({"MasterPassword":"long enough"})",
         "invalid args `masterPassword` for command `unlock_vault`: command unlock_vault missing "
         "required key masterPassword"},
        {"change_master_password", R"(["long enough"])",
         "invalid args `newPassword` for command `change_master_password`: command "
         "change_master_password missing required key newPassword"},
        {"get_item", R"({"id":null})",
         "invalid args `id` for command `get_item`: invalid type: null, expected a string"},
        {"get_item", R"({"id":7})",
         "invalid args `id` for command `get_item`: invalid type: integer `7`, expected a string"},
        {"totp_code", R"({"id":["a"]})",
         "invalid args `id` for command `totp_code`: invalid type: sequence, expected a string"},
        {"parse_otpauth", R"({"uri":true})",
         "invalid args `uri` for command `parse_otpauth`: invalid type: boolean `true`, expected a "
         "string"},
        {"generate_password", R"({"length":12,"digits":true,"symbols":true})",
         "invalid args `uppercase` for command `generate_password`: command generate_password "
         "missing required key uppercase"},
        {"generate_password", R"({"uppercase":"yes"})",
         "invalid args `length` for command `generate_password`: command generate_password "
         "missing required key length"},
        {"generate_password", R"({"length":-1,"uppercase":true,"digits":true,"symbols":true})",
         "invalid args `length` for command `generate_password`: invalid value: integer `-1`, "
         "expected u64"},
        {"generate_password", R"({"length":12,"uppercase":null,"digits":true,"symbols":true})",
         "invalid args `uppercase` for command `generate_password`: invalid type: null, expected "
         "a boolean"},
        {"save_item", R"({"item":null})",
         "invalid args `item` for command `save_item`: invalid type: null, expected struct Item"},
        {"save_item", R"({"item":{"id":"x","title":"t"}})",
         "invalid args `item` for command `save_item`: missing field `kind`"},
        {"save_item", R"({"item":{"id":"x","kind":"Login","title":"t"}})",
         "invalid args `item` for command `save_item`: unknown variant `Login`, expected one of "
         "`login`, `totp`, `note`, `card`"},
        {"save_item", R"({"item":{"id":"x","kind":null,"title":"t"}})",
         "invalid args `item` for command `save_item`: invalid type: null, expected string or "
         "map"},
        {"delete_item", "{}",
         "invalid args `id` for command `delete_item`: command delete_item missing required key "
         "id"},
    };
    // Locked on purpose: an argument error must come before the vault is looked at.
    TestApp app;
    // Every case runs on the same locked TestApp. SCOPED_TRACE tags each failure with the command
    // and argument text that caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.arguments);
        EXPECT_EQ(app.call(c.command, c.arguments), error(c.expected));
    }
}

// Every command that takes page arguments, against each kind of fault: the texts are the
// bridge's, so they are pinned whole. A key given twice counts once, with its last value.
TEST(CommandTableTest, ArgumentErrorTextsForEveryCommandAndFault) {
    struct Case {
        std::string command;
        std::string arguments;
        std::string expected;  // the whole error text
    };
    // Builds the full text. For key `id`, command `get_item` and a reason R, it gives "invalid
    // args `id` for command `get_item`: R".
    const auto args = [](std::string_view key, std::string_view command, std::string_view reason) {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(reason);
    };
    // The reason given when the text parses but does not hold the key. It repeats the command name
    // inside the reason.
    const auto missing = [&](std::string_view key, std::string_view command) {
        return args(
            key, command,
            "command " + std::string(command) + " missing required key " + std::string(key));
    };
    // The variant list save_item names when an item's kind is none of its known kinds.
    const std::string kinds = "expected one of `login`, `totp`, `note`, `card`";
    std::vector<Case> cases;
    // One row per command that takes page arguments, with the key it reports first when the
    // arguments are unusable. The reader renders each wrong value in its own way: 1e2 is named
    // floating point `100.0`, while 1.5 stays `1.5`.
    const struct {
        std::string command;
        std::string key;
        std::string wrong;       // a value of another JSON type
        std::string unexpected;  // how the reader names it
        std::string expected;    // what the argument's type is called
    } firsts[] = {
        {"create_vault", "masterPassword", "12345678", "integer `12345678`", "a string"},
        {"unlock_vault", "masterPassword", "{\"a\":1}", "map", "a string"},
        {"change_master_password", "newPassword", "[\"x\"]", "sequence", "a string"},
        {"get_item", "id", "false", "boolean `false`", "a string"},
        {"delete_item", "id", "1.5", "floating point `1.5`", "a string"},
        {"totp_code", "id", "-7", "integer `-7`", "a string"},
        {"parse_otpauth", "uri", "1e2", "floating point `100.0`", "a string"},
        {"save_item", "item", "\"x\"", "string \"x\"", "struct Item"},
        {"generate_password", "length", "\"12\"", "string \"12\"", "u64"},
    };
    // Each row yields the same set of cases. Every column number below is derived from the key's
    // length, so one template fits every command.
    for (const auto& f : firsts) {
        const std::string& c = f.command;
        const std::string& k = f.key;
        // For key `id` this is "id": (five characters), k.size() + 3, and with the leading brace
        // it is the k.size() + 4 prefix that each column count starts from.
        const std::string member = "\"" + k + "\":";
        // Any text that parses but is not an object holding the key is reported as the key
        // missing, never as a type error. That covers an empty object, another key, an array of
        // the wrong value, null and a bare string equal to the key's name.
        cases.push_back({c, "{}", missing(k, c)});
        cases.push_back({c, R"({"other":1})", missing(k, c)});
        cases.push_back({c, "[" + f.wrong + "]", missing(k, c)});
        cases.push_back({c, "null", missing(k, c)});
        cases.push_back({c, "\"" + k + "\"", missing(k, c)});
        // Once the key is present, a wrong value is a type error that names the expected type, and
        // null is named plainly as null.
        cases.push_back(
            {c, "{" + member + "null}", args(k, c, "invalid type: null, expected " + f.expected)});
        cases.push_back({c, "{" + member + f.wrong + "}",
                         args(k, c, "invalid type: " + f.unexpected + ", expected " + f.expected)});
        // Columns count from 1 over the whole text. For `id`, {"id":nul} has its closing brace at
        // column 2 + 8 = 10, where the ident breaks off.
        cases.push_back(
            {c, "{" + member + "nul}",
             args(k, c, "expected ident at line 1 column " + std::to_string(k.size() + 8))});
        // End of input is placed at the last character read. {"id": is six characters long, so for
        // `id` the column is 2 + 4 = 6.
        cases.push_back(
            {c, "{" + member,
             args(k, c,
                  "EOF while parsing a value at line 1 column " + std::to_string(k.size() + 4))});
        // The error points at the character that proves the fault. For the trailing comma that is
        // the closing brace after it, at column k.size() + 10.
        cases.push_back(
            {c, "{" + member + "null,}",
             args(k, c, "trailing comma at line 1 column " + std::to_string(k.size() + 10))});
        // Here the space after the closing brace is skipped, and the x at k.size() + 11 is the
        // first character that is not allowed.
        cases.push_back(
            {c, "{" + member + "null} x",
             args(k, c, "trailing characters at line 1 column " + std::to_string(k.size() + 11))});
        // The column is that of the quote opening "a", one space past null's last letter.
        cases.push_back(
            {c, "{" + member + "null \"a\":1}",
             args(k, c, "expected `,` or `}` at line 1 column " + std::to_string(k.size() + 10))});
        // The first value of a key given twice is not read, even when it is not well-typed.
        cases.push_back({c, "{" + member + "null," + member + f.wrong + "}",
                         args(k, c, "invalid type: " + f.unexpected + ", expected " + f.expected)});
        // Reversed from the case above: the wrong value comes first and null comes last, and null
        // is reported. So only a repeated key's last value is ever checked.
        cases.push_back({c, "{" + member + f.wrong + "," + member + "null}",
                         args(k, c, "invalid type: null, expected " + f.expected)});
        // Malformed anywhere, even after the command's keys, fails for the first key.
        cases.push_back(
            {c, "{" + member + "null,\"x\":[1,}",
             args(k, c, "expected value at line 1 column " + std::to_string(k.size() + 17))});
    }
    const std::string gp = "generate_password";
    const std::string item = "save_item";
    // A login item whose id, kind and title are already valid, so only the added field can fail.
    // For example, saved("\"note\":5") gives
    // {"item":{"id":"x","kind":"login","title":"t","note":5}}.
    const auto saved = [](std::string_view fields) {
        return R"({"item":{"id":"x","kind":"login","title":"t",)" + std::string(fields) + "}}";
    };
    // These cases probe further. generate_password checks length, uppercase, digits, symbols in
    // that order, whatever their order in the text. On numbers: -0 passes as a length;
    // 18446744073709551616, one past u64's maximum, is read as a float; 1e400 and 01 are syntax
    // errors. Two hundred opening brackets fail at column 129 on the nesting limit. save_item's
    // item is read from a map or from an array of at most ten elements. Cases that get past
    // argument reading end on the locked vault or on the command's own check.
    const std::vector<Case> more = {
        // Taken in order: the first missing or unreadable one ends the call.
        {gp, R"({"symbols":true,"digits":true,"uppercase":true})", missing("length", gp)},
        {gp, R"({"length":12})", missing("uppercase", gp)},
        {gp, R"({"length":12,"uppercase":true})", missing("digits", gp)},
        {gp, R"({"length":12,"uppercase":true,"digits":true})", missing("symbols", gp)},
        {gp, R"({"symbols":1,"digits":2,"uppercase":3,"length":12})",
         args("uppercase", gp, "invalid type: integer `3`, expected a boolean")},
        {gp, R"({"length":12,"uppercase":true,"symbols":1})", missing("digits", gp)},
        {gp, R"({"length":12,"uppercase":true,"digits":[],"symbols":1})",
         args("digits", gp, "invalid type: sequence, expected a boolean")},
        {gp, R"({"length":12,"uppercase":true,"digits":true,"symbols":"true"})",
         args("symbols", gp, R"(invalid type: string "true", expected a boolean)")},
        {gp, R"({"length":18446744073709551616,"uppercase":true})",
         args("length", gp, "invalid type: floating point `18446744073709551616.0`, expected u64")},
        {gp, R"({"length":-0,"uppercase":1})",
         args("uppercase", gp, "invalid type: integer `1`, expected a boolean")},
        {gp, R"({"length":1.0})",
         args("length", gp, "invalid type: floating point `1.0`, expected u64")},
        {gp, R"({"length":1e400})", args("length", gp, "number out of range at line 1 column 15")},
        {gp, R"({"length":01})", args("length", gp, "invalid number at line 1 column 12")},
        // A key given twice counts once, with its last value: the command runs.
        {"get_item", R"({"id":5,"id":"x"})", "Vault ist gesperrt."},
        {"totp_code", R"({"id":null,"id":"x"})", "Vault ist gesperrt."},
        {"delete_item", R"({"id":[],"x":1,"id":"x"})", "Vault ist gesperrt."},
        {"create_vault", R"({"masterPassword":5,"masterPassword":"kurz"})",
         "Master-Passwort muss mindestens 8 Zeichen haben."},
        {"change_master_password", R"({"newPassword":{},"newPassword":"kurz"})",
         "Neues Master-Passwort muss mindestens 8 Zeichen haben."},
        {"parse_otpauth", R"({"uri":false,"uri":"otpauth://totp/x?secret=1"})",
         "ungültiges TOTP-Secret"},
        {gp, R"({"length":"x","uppercase":true,"length":-1})",
         args("length", gp, "invalid value: integer `-1`, expected u64")},
        // Texts of a string argument are named unescaped.
        {"get_item", R"({"id":{"a":"\u00e4"}})",
         args("id", "get_item", "invalid type: map, expected a string")},
        {"get_item", R"({"id":"\u00e4\"","id":true})",
         args("id", "get_item", "invalid type: boolean `true`, expected a string")},
        {"parse_otpauth", R"({"uri":"a\u00e4\n\"b"})", "ungültiges TOTP-Secret"},
        {gp, R"({"length":"\u00e4\"\\"})",
         args("length", gp, "invalid type: string \"ä\"\\\", expected u64")},
        {"get_item", R"({"id":["\"x"]})",
         args("id", "get_item", "invalid type: sequence, expected a string")},
        {"parse_otpauth", R"({"uri":"\ud83d"})",
         args("uri", "parse_otpauth", "unexpected end of hex escape at line 1 column 14")},
        {"unlock_vault", R"({"masterPassword":"a\qb"})",
         args("masterPassword", "unlock_vault", "invalid escape at line 1 column 22")},
        {"unlock_vault", "{\"masterPassword\":\"a\nb\"}",
         args("masterPassword", "unlock_vault",
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
              "20")},
        {"unlock_vault", R"({masterPassword:"x"})",
         args("masterPassword", "unlock_vault", "key must be a string at line 1 column 2")},
        {"unlock_vault", R"({"masterPassword" "x"})",
         args("masterPassword", "unlock_vault", "expected `:` at line 1 column 19")},
        {"unlock_vault", "",
         args("masterPassword", "unlock_vault", "EOF while parsing a value at line 1 column 0")},
        {"unlock_vault", std::string(200, '[') + std::string(200, ']'),
         args("masterPassword", "unlock_vault", "recursion limit exceeded at line 1 column 129")},
        // The item: the reading rules of a parsed value.
        {item, R"({"item":null})", args("item", item, "invalid type: null, expected struct Item")},
        {item, R"({"item":true})",
         args("item", item, "invalid type: boolean `true`, expected struct Item")},
        {item, R"({"item":{}})", args("item", item, "missing field `id`")},
        {item, R"({"item":[]})",
         args("item", item, "invalid length 0, expected struct Item with 10 elements")},
        {item, R"({"item":["x","login"]})",
         args("item", item, "invalid length 2, expected struct Item with 10 elements")},
        {item, R"({"item":["x","login","t",false,null,null,null,null,0,0,1,2]})",
         args("item", item, "invalid length 12, expected fewer elements in array")},
        {item, R"({"item":["x","login","t",false,null,null,null,null,0,"z",1,2]})",
         args("item", item, R"(invalid type: string "z", expected i64)")},
        {item, R"({"item":{"id":"x","kind":"Login","title":"t"}})",
         args("item", item, "unknown variant `Login`, " + kinds)},
        {item, R"({"item":{"id":"x","kind":null,"title":"t"}})",
         args("item", item, "invalid type: null, expected string or map")},
        {item, R"({"item":{"id":"x","kind":2,"title":"t"}})",
         args("item", item, "invalid type: integer `2`, expected string or map")},
        {item, R"({"item":{"id":"x","kind":["login"],"title":"t"}})",
         args("item", item, "invalid type: sequence, expected string or map")},
        {item, R"({"item":{"id":"x","kind":false,"title":"t"}})",
         args("item", item, "invalid type: boolean `false`, expected string or map")},
        {item, R"({"item":{"id":"x","kind":{},"title":"t"}})",
         args("item", item, "invalid value: map, expected map with a single key")},
        {item, R"({"item":{"id":"x","kind":{"login":null,"note":null},"title":"t"}})",
         args("item", item, "invalid value: map, expected map with a single key")},
        {item, R"({"item":{"id":"x","kind":{"Note":1,"x":2},"title":"t"}})",
         args("item", item, "invalid value: map, expected map with a single key")},
        {item, R"({"item":{"id":"x","kind":{"Note":1},"title":"t"}})",
         args("item", item, "unknown variant `Note`, " + kinds)},
        {item, R"({"item":{"id":"x","kind":{"note":1},"title":"t"}})",
         args("item", item, "invalid type: integer `1`, expected unit")},
        {item, R"({"item":{"id":"x","kind":{"note":{}},"title":"t"}})",
         args("item", item, "invalid type: map, expected unit")},
        {item, R"({"item":{"id":"x","kind":{"note":1,"note":null},"title":"t"}})",
         "Vault ist gesperrt."},
        {item, R"({"item":{"id":"x","kind":{"n\u006fte":null},"title":"t","id":5}})",
         args("item", item, "invalid type: integer `5`, expected a string")},
        {item, saved(R"("favorite":null)"),
         args("item", item, "invalid type: null, expected a boolean")},
        {item, saved(R"("created_at":9223372036854775808)"),
         args("item", item, "invalid value: integer `9223372036854775808`, expected i64")},
        {item, saved(R"("login":{"password":null})"),
         args("item", item, "invalid type: null, expected a string")},
        {item, saved(R"("login":{"custom_fields":[{"name":"n"}]})"),
         args("item", item, "missing field `value`")},
        {item, saved(R"("login":{"custom_fields":[["n","v",false,1]]})"),
         args("item", item, "invalid length 4, expected fewer elements in array")},
        {item, saved(R"("totp":[])"),
         args("item", item, "invalid length 0, expected struct TotpData with 6 elements")},
        {item, saved(R"("totp":{"secret":"S","digits":-1})"),
         args("item", item, "invalid value: integer `-1`, expected u32")},
        {item, saved(R"("totp":{"secret":"S","digits":6.0})"),
         args("item", item, "invalid type: floating point `6.0`, expected u32")},
        {item, saved(R"("totp":{"secret":"S","algorithm":"SHA256"})"),
         args("item", item,
              "unknown variant `SHA256`, expected one of `Sha1`, `Sha256`, `Sha512`")},
        {item, saved(R"("note":5)"),
         args("item", item, "invalid type: integer `5`, expected a string")},
        // Members in their order; a key given twice keeps its first place and its last value.
        {item, R"({"item":{"favorite":1,"id":5}})",
         args("item", item, "invalid type: integer `1`, expected a boolean")},
        {item, R"({"item":{"id":5,"favorite":1,"id":"x"}})",
         args("item", item, "invalid type: integer `1`, expected a boolean")},
        {item, R"({"item":{"favorite":1,"id":5,"favorite":false}})",
         args("item", item, "invalid type: integer `5`, expected a string")},
        {item, R"({"item":{"note":1,"title":2,"note":null,"title":3}})",
         args("item", item, "invalid type: integer `3`, expected a string")},
        {item, R"({"item":{"title":"t","id":"x","title":"u"}})",
         args("item", item, "missing field `kind`")},
        {item, R"({"item":{"id":"x","kind":"note","title":"t","x":[1,{"y":null}],"x":2}})",
         "Vault ist gesperrt."},
        {item, R"({"item":{"id":"x","kind":"note","title":"t"},"item":null})",
         args("item", item, "invalid type: null, expected struct Item")},
    };
    // The generated cases run first, then the fixed ones, all on one locked TestApp.
    cases.insert(cases.end(), more.begin(), more.end());
    TestApp app;
    for (const auto& c : cases) {
        // A success is prefixed with "answered ", so it can never equal an expected error text.
        // Every expectation here is an error.
        auto answer = app.call(c.command, c.arguments);
        EXPECT_EQ(answer ? "answered " + *answer : answer.error(), c.expected)
            << c.command << " " << c.arguments;
    }
}

// Each argument text contains `geheim`. The error keeps the reader's reason and exact column but
// must never echo any of the input. That includes input shaped to look like the reader's own
// message, or bytes that are not valid UTF-8.
TEST(CommandTableTest, MalformedArgumentTextsKeepTheReadersReasonButNotTheInput) {
    struct Case {
        std::string arguments;
        std::string expected;
    };
    const std::string prefix = "invalid args `masterPassword` for command `unlock_vault`: ";
    // Columns stay exact in every case. The bad \x escape is at column 33, and the 0xff byte is
    // reported at column 26.
    const Case cases[] = {
        // A lone surrogate, as the page's JSON.stringify escapes it.
        {R"({"masterPassword":"geheim-\ud800-passwort"})",
         prefix + "unexpected end of hex escape at line 1 column 32"},
        {R"({"masterPassword":"geheim-passwort)",
         prefix + "EOF while parsing a string at line 1 column 34"},
        // Input that looks like a reader's message stays out of it.
        {R"({"geheim-passwort; last read: '\x' '; expected end of input)",
         prefix + "invalid escape at line 1 column 33"},
        {R"({"masterPassword":geheim'; expected end of input})",
         prefix + "expected value at line 1 column 19"},
        {"{\"masterPassword\":\"geheim\xff\"}",
         prefix + "invalid UTF-8 in string at line 1 column 26"},
    };
    TestApp app;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        auto answer = app.call("unlock_vault", c.arguments);
        EXPECT_EQ(answer, error(c.expected));
        // Stops the case before answer.error() is read from an answer that did not fail.
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().find("geheim"), std::string::npos);
    }
}

// call_with_bytes sends a bytes payload instead of JSON text. A command with page keys rejects it,
// naming its first key, id or length, with a reason of its own.
TEST(CommandTableTest, RawBytesPayloadIsRefusedForTheFirstKey) {
    TestApp app;
    EXPECT_EQ(app.call_with_bytes("get_item"),
              error("invalid args `id` for command `get_item`: command get_item expected a value "
                    "for key id but the IPC call used a bytes payload"));
    EXPECT_EQ(app.call_with_bytes("generate_password"),
              error("invalid args `length` for command `generate_password`: command "
                    "generate_password expected a value for key length but the IPC call used a "
                    "bytes payload"));
    // A command that takes nothing from the page does not care.
    EXPECT_EQ(app.call_with_bytes("is_unlocked"), CommandAnswer("false"));
}

TEST(CommandTableTest, NamesAreMatchedExactly) {
    TestApp app;
    // Names match exactly. Wrong case, a trailing space and the empty name each get "Command NAME
    // not found".
    for (std::string name : {"List_items", "list_items ", "LIST_ITEMS", "", "Sync_now", "nope"})
        EXPECT_EQ(app.call(name), error("Command " + name + " not found")) << name;

    // dispatch_command does not answer an unknown name itself. It returns Handled::No and leaves
    // the rejection to its caller. A responder that fails the test on any answer shows that
    // nothing was sent.
    shell::Invocation call{"Lock_vault", "{}", shell::Payload::Json};
    class Untouched : public shell::Responder {
    public:
        void resolve(std::string) override { ADD_FAILURE() << "answered"; }
        void reject(std::string) override { ADD_FAILURE() << "answered"; }
    };
    EXPECT_EQ(dispatch_command(app.app, app.state, call, std::make_shared<Untouched>()),
              shell::Handled::No);
}

// The shell puts the page's last drawing on the screen before these, and only these: the commands
// that derive a key on the main loop.
TEST(CommandTableTest, OnlyTheKeyDerivationsHoldTheMainLoop) {
    for (std::string_view name : {"create_vault", "unlock_vault", "change_master_password"})
        EXPECT_EQ(main_loop_use(name), shell::MainLoop::Held) << name;
    // Only the three exact names count. A wrong-cased or space-padded unlock_vault, a plugin
    // command and the empty name all leave the main loop Free.
    for (std::string_view name :
         {"vault_exists", "is_unlocked", "lock_vault", "list_items", "get_item", "save_item",
          "delete_item", "totp_code", "parse_otpauth", "generate_password", "sync_status",
          "sync_logout", "sync_login", "sync_now", "Unlock_vault", "unlock_vault ",
          "plugin:clipboard|write_text", ""})
        EXPECT_EQ(main_loop_use(name), shell::MainLoop::Free) << name;
}

// Keys a command does not take are never checked, however deep. get_item still reaches the vault
// check, and is_unlocked answers as usual.
TEST(CommandTableTest, ExtraKeysAreIgnored) {
    TestApp app;
    EXPECT_EQ(app.call("get_item", R"({"id":"x","other":{"deep":[1,2]}})"),
              error("Vault ist gesperrt."));
    EXPECT_EQ(app.call("is_unlocked", R"({"anything":null})"), CommandAnswer("false"));
}

// lock_vault answers null whether or not a vault is open. is_unlocked follows each
// open_cheap_vault and lock_vault in turn.
TEST(CommandTableTest, CommandsThatNeverFail) {
    TestApp app;
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
    app.open_cheap_vault();
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("true"));
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
}

// What the shell copied, counting how often it is told to forget.
struct CountedCopy final : shell::CopiedText {
    // Counts calls only. The tests compare this count with how many lock requests were made.
    void forget() override { ++forgotten; }
    int forgotten = 0;
};

TEST(CommandTableTest, LockingTakesWhatWasCopiedOffTheClipboard) {
    TestApp app;
    auto copied = std::make_shared<CountedCopy>();
    app.app.attach_copied_text(copied);
    app.open_cheap_vault();
    // Commands that only read leave the copied text alone. Only a lock calls forget.
    for (const char* name : {"is_unlocked", "list_items", "vault_exists"})
        ASSERT_TRUE(app.call(name)) << name;
    EXPECT_EQ(copied->forgotten, 0);
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(copied->forgotten, 1);
    // Locked already: the clipboard may still hold a copy from before.
    EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null"));
    EXPECT_EQ(copied->forgotten, 2);
}

// When the shell gives up on the page no page is left to lock: the vault is locked as the
// page's lock_vault locks it, whichever of the two asks.
TEST(CommandTableTest, GivingUpOnThePageLocksAsLockVaultDoes) {
    struct Case {
        const char* what;
        std::function<void(TestApp&)> lock;
    };
    const Case cases[] = {
        {"the page's lock_vault",
         [](TestApp& app) { EXPECT_EQ(app.call("lock_vault"), CommandAnswer("null")); }},
        {"the shell giving up on the page",
         [](TestApp& app) { page_given_up_handler(app.app, app.state)(); }},
    };
    // Each way of locking gets a fresh TestApp with its own copy counter. Both must then end in
    // the same state: locked, master password dropped, one forget, and list_items refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestApp app;
        auto copied = std::make_shared<CountedCopy>();
        app.app.attach_copied_text(copied);
        app.open_cheap_vault();
        ASSERT_EQ(app.call("is_unlocked"), CommandAnswer("true"));
        // While the vault is open, AppState keeps the master password. The check after locking
        // shows it is cleared.
        ASSERT_TRUE(app.state.lock_master_password()->has_value());

        c.lock(app);
        EXPECT_EQ(app.call("is_unlocked"), CommandAnswer("false"));
        EXPECT_FALSE(app.state.lock_master_password()->has_value());
        EXPECT_EQ(copied->forgotten, 1);
        EXPECT_EQ(app.call("list_items"), error("Vault ist gesperrt."));
    }
}

// Even with length 0 and every character class off, the answer is a non-empty JSON string. The
// checks look only at its form: size and quotes.
TEST(CommandTableTest, GeneratePasswordAnswersAJsonString) {
    TestApp app;
    auto answer = app.call("generate_password",
                           R"({"length":0,"uppercase":false,"digits":false,"symbols":false})");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), 8u);  // six letters in quotes
    EXPECT_EQ(answer->front(), '"');
    EXPECT_EQ(answer->back(), '"');
}

// Taking the open vault while the master password lock is held aborts with "lock order violated".
// EXPECT_DEATH runs the block in a child process, so the abort does not end the test run.
TEST(AppStateTest, TakingOpenVaultWhileHoldingMasterPasswordStopsTheProcess) {
    EXPECT_DEATH(
        {
            AppState state;
            auto password = state.lock_master_password();
            auto vault = state.lock_open_vault();
        },
        "lock order violated");
}

}  // namespace
}  // namespace selkwarden
