#include <gtest/gtest.h>

#include "plugin_arguments.hpp"

namespace {

shell::Invocation json_call(std::string arguments) {
    return {"plugin:updater|download_and_install", std::move(arguments), shell::Payload::Json};
}

}  // namespace

TEST(PluginArguments, ReadsValuesAndAnswersTheShellsArgumentErrors) {
    auto call = json_call(
        R"({"rid": 3, "onEvent": "__CHANNEL__:7", "url": "https://a", "neg": -1, "code": 2})");
    shell::PluginArguments args(call, "download_and_install");
    EXPECT_EQ(args.unsigned_number("rid").value_or(0), 3u);
    EXPECT_EQ(args.channel("onEvent").value_or(0), 7u);
    EXPECT_EQ(args.text("url").value_or(""), "https://a");
    EXPECT_EQ(args.integer_or("code", 0).value_or(-5), 2);
    EXPECT_EQ(args.integer_or("absent", 9).value_or(-5), 9);

    EXPECT_EQ(args.unsigned_number("missing").error(),
              "invalid args `missing` for command `download_and_install`: command "
              "download_and_install missing "
              "required key missing");
    EXPECT_NE(args.unsigned_number("neg").error().find(
                  "invalid args `neg` for command `download_and_install`: "),
              std::string::npos);
    EXPECT_NE(args.channel("url").error().find("channel"), std::string::npos);
    EXPECT_NE(args.text("rid").error().find("expected a string"), std::string::npos);

    // Arguments that are JSON but no object have no keys; a null is a value of the wrong type.
    auto array_call = json_call("[1]");
    EXPECT_NE(shell::PluginArguments(array_call, "check")
                  .text("url")
                  .error()
                  .find("missing required key url"),
              std::string::npos);
    auto null_call = json_call(R"({"url": null})");
    EXPECT_NE(shell::PluginArguments(null_call, "open_url")
                  .text("url")
                  .error()
                  .find("invalid type: null"),
              std::string::npos);

    shell::Invocation bytes{"plugin:opener|open_url", "\x01\x02", shell::Payload::Bytes};
    EXPECT_EQ(shell::PluginArguments(bytes, "open_url").text("url").error(),
              "invalid args `url` for command `open_url`: command open_url expected a value for "
              "key url but the IPC "
              "call used a bytes payload");
}
