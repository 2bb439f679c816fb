/*
 * Tests the page-to-shell bridge. parse_bridge_message checks a BridgeMessage of four optional
 * texts (token, command, payload kind, arguments) against the shell's token, and
 * read_bridge_message does the same starting from a JavaScript value. Accepted calls keep name and
 * arguments byte for byte, NULs included, and a bytes payload is decoded from base64. Refusals
 * give either kForeignCallText or a text starting "malformed call", and a refused message's texts
 * are left zeroed.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <algorithm>

#include "bridge_message.hpp"

namespace shell {
namespace {

using namespace std::string_literals;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string token(kToken);

// Fills in the test token. Fields go in the order token, cmd, payload, data, and the payload kind
// defaults to json.
BridgeMessage message(std::string cmd, std::string data, std::string payload = "json") {
    return {token, std::move(cmd), std::move(payload), std::move(data)};
}

TEST(BridgeMessage, TakesNameAndArgumentsWholeWithTheirLength) {
    struct Case {
        BridgeMessage message;
        std::string name;
        std::string arguments;
    };
    // The s suffix keeps the embedded NUL, which a plain literal would cut off at the NUL.
    Case cases[] = {
        {message("vault_exists", "{}"), "vault_exists", "{}"},
        // A NUL stays in the name: "vault_exists\0zzz" is not vault_exists.
        {message("vault_exists\0zzz"s, "{}"), "vault_exists\0zzz"s, "{}"},
        {message("n\xc3\xa4me ✓ 😀", R"({"a":"\ud800","b":"x\u0000y"})"), "n\xc3\xa4me ✓ 😀",
         R"({"a":"\ud800","b":"x\u0000y"})"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto call = parse_bridge_message(c.message, kToken);
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->arguments, c.arguments);
        EXPECT_EQ(call->payload, Payload::Json);
    }
}

TEST(BridgeMessage, DecodesABytesPayload) {
    // "AAH/" is the base64 of the three bytes 0x00 0x01 0xff.
    auto sent = message("x", "AAH/", "bytes");
    auto call = parse_bridge_message(sent, kToken);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->payload, Payload::Bytes);
    EXPECT_EQ(call->arguments, "\x00\x01\xff"s);
}

TEST(BridgeMessage, RefusesWhatIsNotWellFormedOrNotFromThePage) {
    const std::string foreign(kForeignCallText);
    const std::string ill_formed = "malformed call: the text is not well-formed UTF-8";
    // Changes only the token, so any refusal in these cases comes from the token alone.
    const auto with_token = [](std::optional<std::string> sent) {
        auto m = message("list_items", "{}");
        m.token = std::move(sent);
        return m;
    };
    struct Case {
        std::string what;
        BridgeMessage message;
        std::string text;
    };
    Case cases[] = {
        // UTF-8 of a lone surrogate, an overlong NUL and a stray continuation byte.
        {"surrogate in the name", message("a\xed\xa0\x80", "{}"), ill_formed},
        {"overlong NUL in the arguments", message("a", "{\"a\":\"\xc0\x80\"}"), ill_formed},
        {"stray byte in the token", with_token("\x80"s + token.substr(1)), ill_formed},
        {"stray byte in the payload kind", message("a", "{}", "json\x80"), ill_formed},
        {"no token", with_token(std::nullopt), foreign},
        {"empty token", with_token(""), foreign},
        {"another token", with_token(token.substr(0, 31) + "e"), foreign},
        {"a longer token", with_token(token + "0"), foreign},
        {"unknown payload kind", message("list_items", "{}", "xml"), "malformed call"},
        {"no name", {token, std::nullopt, "json", "{}"}, "malformed call"},
        {"no payload kind", {token, "list_items", std::nullopt, "{}"}, "malformed call"},
        {"no arguments", {token, "list_items", "json", std::nullopt}, "malformed call"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_bridge_message(c.message, kToken), std::unexpected(c.text));
        // The texts left behind (the arguments, the window's token) are zeroed, their whole
        // buffers.
        for (const auto* text :
             {&c.message.token, &c.message.cmd, &c.message.payload, &c.message.data}) {
            // The check reads up to capacity rather than size, so bytes past the current length
            // must be zero too. Absent texts give an empty view and pass.
            const std::string_view buffer =
                *text ? std::string_view((*text)->data(), (*text)->capacity()) : std::string_view();
            EXPECT_TRUE(std::ranges::all_of(buffer, [](char b) { return b == 0; }));
        }
    }
}

TEST(BridgeMessage, AShellWithoutATokenAnswersNothing) {
    BridgeMessage sent{"", "x", "json", "{}"};
    // When the shell's own token is empty, even an equal empty token is refused as foreign.
    EXPECT_EQ(parse_bridge_message(sent, ""), std::unexpected(std::string(kForeignCallText)));
}

// The value as the page posts it, made in a context of the shell's own.
class PostedMessage : public ::testing::Test {
protected:
    ~PostedMessage() override { g_object_unref(js_); }

    // `expression` may use `lone`, a lone leading surrogate.
    std::expected<Invocation, std::string> read(const std::string& expression) {
        // The arrow function defines lone as String.fromCharCode(0xd800), so any expression passed
        // in can use it.
        const std::string script =
            "(() => { const lone = String.fromCharCode(0xd800); return " + expression + "; })()";
        JSCValue* value = jsc_context_evaluate(js_, script.c_str(), -1);
        auto call = read_bridge_message(value, kToken);
        g_object_unref(value);
        return call;
    }

    // Each test gets its own JavaScript context, which the destructor releases.
    JSCContext* js_ = jsc_context_new();
};

TEST_F(PostedMessage, ReadsTheFourStringsWhole) {
    auto call = read("({token: '" + token +
                     "', cmd: 'vault_exists\\u0000zzz', payload: 'json',"
                     " data: JSON.stringify({masterPassword: 'ä ✓ 😀 ' + lone})})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->name, "vault_exists\0zzz"s);
    // JSON.stringify escapes a lone surrogate: the arguments' reader refuses it, not the bridge.
    EXPECT_EQ(call->arguments, R"({"masterPassword":"ä ✓ 😀 \ud800"})");
    EXPECT_EQ(call->payload, Payload::Json);
}

TEST_F(PostedMessage, RefusesALoneSurrogateAndWhatIsNotACall) {
    const std::string foreign(kForeignCallText);
    const std::string ill_formed = "malformed call: a text is not well-formed Unicode";
    const auto posted = [](std::string_view token, std::string_view cmd, std::string_view data) {
        return "({token: " + std::string(token) + ", cmd: " + std::string(cmd) +
               ", payload: 'json', data: " + std::string(data) + "})";
    };
    const std::string good = "'" + token + "'";
    struct Case {
        std::string script;
        std::string text;
    };
    const Case cases[] = {
        // Read as UTF-8, these would end at the surrogate: "vault_exists" would run.
        {posted(good, "'vault_exists' + lone", "'{}'"), ill_formed},
        {posted(good, "'vault_exists' + lone.repeat(2) + 'zzz'", "'{}'"), ill_formed},
        {posted(good, "'unlock_vault'", "'{\"masterPassword\":\"geheim' + lone + '\"}'"),
         ill_formed},
        {posted("'" + token + "' + lone", "'list_items'", "'{}'"), ill_formed},
        {posted("undefined", "'list_items'", "'{}'"), foreign},
        {posted("7", "'list_items'", "'{}'"), foreign},
        {posted("new String('" + token + "')", "'list_items'", "'{}'"), foreign},
        {posted(good, "'list_items'", "{}"), "malformed call"},
        {posted(good, "undefined", "'{}'"), "malformed call"},
        // The envelope as one JSON text is no call any more.
        {"JSON.stringify({token: '" + token + "', cmd: 'list_items', payload: 'json', data: '{}'})",
         "malformed call"},
        {"null", "malformed call"},
        {"7", "malformed call"},
        {"['list_items']", foreign},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(read(c.script), std::unexpected(c.text));
    }
}

}  // namespace
}  // namespace shell
