/*
 * Tests check_shell_command against one sample Capability. A call passes only if its name is
 * listed exactly, its window is listed, and its content is local unless local_content_only is off.
 * For open_url, the url argument must also be a string matching a scope pattern. Also tests
 * matches_pattern, whole-text and case-sensitive with * for any text, and
 * parse_shell_command_name.
 */
#include <gtest/gtest.h>

#include "capability_check.hpp"

namespace {

shell::Capability sample_capability() {
    shell::Capability c;
    c.identifier = "default";
    c.windows = {"main"};
    c.local_content_only = true;
    c.commands = {"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                  "plugin:updater|check", "plugin:process|restart"};
    c.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    return c;
}

// A call from the main window's local page unless the case names another window or origin.
struct Case {
    const char* what;
    std::string_view name;
    nlohmann::json args;
    bool allowed;
    std::string_view refusal_contains;
    std::string_view window = "main";
    shell::ContentOrigin origin = shell::ContentOrigin::Local;
};

TEST(CapabilityCheck, GrantsOnlyListedCommandsForListedWindowsAndLocalContent) {
    const auto none = nlohmann::json::object();
    const auto url = [](nlohmann::json value) { return nlohmann::json{{"url", std::move(value)}}; };
    const Case cases[] = {
        {"granted", "plugin:updater|check", none, true, ""},
        {"not granted",
         "plugin:opener|open_path",
         {{"path", "/etc"}},
         false,
         "plugin:opener|open_path not allowed"},
        {"case differs", "plugin:updater|Check", none, false, "not allowed"},
        {"other window", "plugin:updater|check", none, false, "window second", "second"},
        {"remote page", "plugin:updater|check", none, false, "remote content", "main",
         shell::ContentOrigin::Remote},
        {"https url", "plugin:opener|open_url", url("https://example.org/a?b"), true, ""},
        {"mailto url", "plugin:opener|open_url", url("mailto:a@example.org"), true, ""},
        {"file url", "plugin:opener|open_url", url("file:///etc/passwd"), false,
         "URL file:///etc/passwd is not allowed"},
        {"scheme only as suffix", "plugin:opener|open_url", url("javascript:alert('https://x')"),
         false, "not allowed by the opener's scope"},
        {"url missing", "plugin:opener|open_url", none, false, "needs a url"},
        {"url not text", "plugin:opener|open_url", url(5), false, "needs a url"},
        {"reveal takes no url", "plugin:opener|reveal_item_in_dir", {{"path", "/tmp"}}, true, ""},
    };
    const auto capability = sample_capability();
    for (const auto& c : cases) {
        auto result = shell::check_shell_command(capability, {c.window, c.origin}, c.name, c.args);
        EXPECT_EQ(result.has_value(), c.allowed) << c.what;
        // The refusal text is checked only when both the case and the result refuse. A wrongly
        // granted call is already reported by the line above.
        if (!c.allowed && !result) {
            EXPECT_NE(result.error().find(c.refusal_contains), std::string::npos)
                << c.what << ": " << result.error();
        }
    }
}

TEST(CapabilityCheck, RemoteContentPassesWhenTheCapabilityAllowsIt) {
    auto capability = sample_capability();
    capability.local_content_only = false;
    EXPECT_TRUE(shell::check_shell_command(capability, {"main", shell::ContentOrigin::Remote},
                                           "plugin:updater|check", nlohmann::json::object()));
}

TEST(Pattern, StarStandsForAnyText) {
    struct P {
        std::string_view pattern, text;
        bool match;
    };
    const P cases[] = {
        {"https://*", "https://", true},
        {"https://*", "https://a/b/c", true},
        {"https://*", "http://a", false},
        {"https://*", "xhttps://a", false},
        {"*", "", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"a*c", "abcbc", true},
        {"tel:*", "TEL:1", false},
        {"mailto:*", "mailto:", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::matches_pattern(c.pattern, c.text), c.match)
            << c.pattern << " ~ " << c.text;
}

TEST(ShellCommandName, SplitsGroupAndCommand) {
    auto parsed = shell::parse_shell_command_name("plugin:updater|download_and_install");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->group, "updater");
    EXPECT_EQ(parsed->command, "download_and_install");
    // Each bad name either lacks the lower-case "plugin:" prefix or the "|" separator, or has an
    // empty group or command.
    for (std::string_view bad :
         {"list_items", "plugin:updater", "plugin:|check", "plugin:updater|", "Plugin:a|b"})
        EXPECT_FALSE(shell::parse_shell_command_name(bad)) << bad;
}

}  // namespace
