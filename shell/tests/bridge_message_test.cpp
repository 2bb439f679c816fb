#include <gtest/gtest.h>

#include "shell/bridge_message.hpp"

namespace shell {
namespace {

using namespace std::string_literals;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(BridgeMessage, TakesNameAndArgumentsWholeWithTheirLength) {
    struct Case {
        std::string message;
        std::string name;
        std::string arguments;
    };
    const Case cases[] = {
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"vault_exists","payload":"json","data":"{}"})",
         "vault_exists", "{}"},
        // A NUL stays in the name: "vault_exists\0zzz" is not vault_exists.
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"vault_exists\u0000zzz","payload":"json","data":"{}"})",
         "vault_exists\0zzz"s, "{}"},
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"n\u00e4me ✓ 😀","payload":"json","data":"{\"a\":\"\\ud800\"}"})",
         "n\xc3\xa4me ✓ 😀", R"({"a":"\ud800"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto call = parse_bridge_message(c.message, kToken);
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->arguments, c.arguments);
        EXPECT_EQ(call->payload, Payload::Json);
    }
}

TEST(BridgeMessage, DecodesABytesPayload) {
    auto call = parse_bridge_message(
        R"({"token":"0123456789abcdef0123456789abcdef","cmd":"x","payload":"bytes","data":"AAH/"})",
        kToken);
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->payload, Payload::Bytes);
    EXPECT_EQ(call->arguments, "\x00\x01\xff"s);
}

TEST(BridgeMessage, RefusesWhatIsNotWellFormedOrNotFromThePage) {
    const std::string foreign(kForeignCallText);
    struct Case {
        std::string message;
        std::string text;
    };
    const Case cases[] = {
        // A lone surrogate in the name, as JSON.stringify escapes it.
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"vault_exists\ud800","payload":"json","data":"{}"})",
         "malformed call: not a JSON text of well-formed Unicode"},
        // UTF-8 of a lone surrogate, an overlong NUL and a stray continuation byte.
        {"{\"token\":\"0123456789abcdef0123456789abcdef\",\"cmd\":\"a\xed\xa0\x80\"}",
         "malformed call: the text is not well-formed UTF-8"},
        {"{\"cmd\":\"a\xc0\x80\"}", "malformed call: the text is not well-formed UTF-8"},
        {"{\"cmd\":\"a\x80\"}", "malformed call: the text is not well-formed UTF-8"},
        {R"({"cmd":"list_items","payload":"json","data":"{}"})", foreign},
        {R"({"token":"","cmd":"list_items","payload":"json","data":"{}"})", foreign},
        {R"({"token":"0123456789abcdef0123456789abcdee","cmd":"list_items","payload":"json","data":"{}"})",
         foreign},
        {R"({"token":"0123456789abcdef0123456789abcdef0","cmd":"list_items","payload":"json","data":"{}"})",
         foreign},
        {R"({"token":7,"cmd":"list_items","payload":"json","data":"{}"})", foreign},
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"list_items","payload":"xml","data":"{}"})",
         "malformed call"},
        {R"({"token":"0123456789abcdef0123456789abcdef","payload":"json","data":"{}"})",
         "malformed call"},
        {R"({"token":"0123456789abcdef0123456789abcdef","cmd":"list_items","payload":"json","data":{}})",
         "malformed call"},
        {R"(["list_items"])", "malformed call"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(parse_bridge_message(c.message, kToken), std::unexpected(c.text));
    }
}

TEST(BridgeMessage, AShellWithoutATokenAnswersNothing) {
    EXPECT_EQ(parse_bridge_message(R"({"token":"","cmd":"x","payload":"json","data":"{}"})", ""),
              std::unexpected(std::string(kForeignCallText)));
}

}  // namespace
}  // namespace shell
