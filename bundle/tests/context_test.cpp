/*
 * Checks the application context that generate_context builds: the identity and package fields,
 * the single window's size and flags, the capability's command list and how the shell's check
 * applies it, the updater settings and the icons. Every test reads one shared context, built once
 * per test process and handed out read-only, so no test can change what the others see.
 */
#include "bundle/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "bundle/identity.hpp"
#include "bundle_build_settings.hpp"
#include "capability_check.hpp"

namespace {

using ::testing::ElementsAre;

// A function-local static, built on first use and shared by every test below.
const shell::ApplicationContext& context() {
    static const shell::ApplicationContext c = bundle::generate_context();
    return c;
}

TEST(ApplicationContext, IdentityAndPackageShareNameAndVersion) {
    const auto& c = context();
    EXPECT_EQ(c.product_name, "Selkwarden");
    EXPECT_EQ(c.version, "0.2.0");
    EXPECT_EQ(c.identifier, bundle::kApplicationIdentifier);
    EXPECT_TRUE(c.identifier.starts_with("com.tovimbraworks."));
    EXPECT_EQ(c.package.name, "Selkwarden");
    EXPECT_EQ(c.package.version, c.version);
    EXPECT_EQ(c.package.authors, "Tovimbraworks");
    // The em dash must arrive as UTF-8, not as a question mark or Latin-1.
    EXPECT_EQ(c.package.description,
              "Selkwarden \xE2\x80\x94 Passwort-Manager + 2FA-Authenticator");
    EXPECT_EQ(c.package.internal_name, "selkwarden");
}

TEST(ApplicationContext, OneWindowMainWithItsSizesAndOptions) {
    ASSERT_EQ(context().windows.size(), 1u);
    const auto& w = context().windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Selkwarden");
    EXPECT_EQ(w.start_page, "index.html");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1040, 720));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(880, 560));

    // Each entry pairs the window's actual flag with its expected value; keying by name makes a
    // failing expectation print which flag differs.
    const std::map<std::string, std::pair<bool, bool>> flags = {
        {"center", {w.center, false}},
        {"resizable", {w.resizable, true}},
        {"maximizable", {w.maximizable, true}},
        {"minimizable", {w.minimizable, true}},
        {"closable", {w.closable, true}},
        {"decorations", {w.decorations, true}},
        {"visible", {w.visible, true}},
        {"focus", {w.focus, true}},
        {"fullscreen", {w.fullscreen, false}},
        {"maximized", {w.maximized, false}},
        {"always_on_top", {w.always_on_top, false}},
        {"always_on_bottom", {w.always_on_bottom, false}},
        {"visible_on_all_workspaces", {w.visible_on_all_workspaces, false}},
        {"skip_taskbar", {w.skip_taskbar, false}},
        {"content_protected", {w.content_protected, false}},
        {"drag_drop", {w.drag_drop, true}},
        {"incognito", {w.incognito, false}},
        {"zoom_hotkeys", {w.zoom_hotkeys, false}},
    };
    for (const auto& [name, values] : flags)
        EXPECT_EQ(values.first, values.second) << name;
}

TEST(ApplicationContext, CapabilityGrantsItsCommandsByGroup) {
    const auto& capability = context().capability;
    EXPECT_THAT(capability.windows, ElementsAre("main"));
    EXPECT_TRUE(capability.local_content_only);
    EXPECT_THAT(capability.opener_url_scope,
                ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));

    // Together with the set below, this catches both a lost command and a duplicate: 101 names
    // must give 101 distinct ones.
    ASSERT_EQ(capability.commands.size(), 101u);
    std::set<std::string> unique(capability.commands.begin(), capability.commands.end());
    EXPECT_EQ(unique.size(), 101u) << "a command is listed twice";

    // Every name must parse, and the counts per group must match exactly. The expected counts add
    // up to 101 (8+1+4+5+22+2+8+2+1+12+4+4+28), so a command moved from one group to another fails
    // here even when the total is right.
    std::map<std::string, int> per_group;
    for (const auto& name : capability.commands) {
        auto parsed = shell::parse_shell_command_name(name);
        ASSERT_TRUE(parsed) << name;
        ++per_group[std::string(parsed->group)];
    }
    const std::map<std::string, int> expected = {
        {"app", 8},     {"clipboard", 1}, {"event", 4},   {"image", 5},     {"menu", 22},
        {"opener", 2},  {"path", 8},      {"process", 2}, {"resources", 1}, {"tray", 12},
        {"updater", 4}, {"webview", 4},   {"window", 28},
    };
    EXPECT_EQ(per_group, expected);

    // The commands the page calls must be granted, while opening a local path must not be.
    for (const char* used :
         {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
          "plugin:opener|open_url", "plugin:clipboard|write_text"})
        EXPECT_TRUE(unique.contains(used)) << used;
    EXPECT_FALSE(unique.contains("plugin:opener|open_path"));
}

TEST(ApplicationContext, ShellCheckAppliesTheCapability) {
    const auto& capability = context().capability;
    const shell::CallSite main_local{"main", shell::ContentOrigin::Local};
    struct Case {
        const char* what;
        shell::CallSite site;
        const char* command;
        nlohmann::json args;
        bool allowed;
    };
    // Allowed cases come from the main window with local content and name a granted command, with
    // open_url's URL inside the scope. The file URL falls outside mailto, tel, http and https; the
    // second window is not in capability.windows; the remote origin meets local_content_only; and
    // open_path is not granted.
    const Case cases[] = {
        {"https link",
         main_local,
         "plugin:opener|open_url",
         {{"url", "https://example.org/a"}},
         true},
        {"mailto link", main_local, "plugin:opener|open_url", {{"url", "mailto:a@b.de"}}, true},
        {"file link", main_local, "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
        {"open_path", main_local, "plugin:opener|open_path", {{"path", "/etc"}}, false},
        {"update check", main_local, "plugin:updater|check", nlohmann::json::object(), true},
        {"copy", main_local, "plugin:clipboard|write_text", nlohmann::json::object(), true},
        {"other window",
         {"second", shell::ContentOrigin::Local},
         "plugin:updater|check",
         nlohmann::json::object(),
         false},
        {"remote page",
         {"main", shell::ContentOrigin::Remote},
         "plugin:process|restart",
         nlohmann::json::object(),
         false},
        {"bridge command", main_local, "list_items", nlohmann::json::object(), false},
    };
    for (const auto& c : cases) {
        // Only whether a value comes back is compared, and the label names the failing case.
        EXPECT_EQ(shell::check_shell_command(capability, c.site, c.command, c.args).has_value(),
                  c.allowed)
            << c.what;
    }
}

TEST(ApplicationContext, UpdaterHasOneHttpsEndpointAndAKey) {
    const auto& updater = context().updater;
    ASSERT_EQ(updater.endpoints.size(), 1u);
    EXPECT_TRUE(updater.endpoints.front().starts_with("https://")) << updater.endpoints.front();
    EXPECT_FALSE(updater.public_key.empty());
    // Automation and the test fixtures follow the same build setting, so the release checks below
    // run only in builds that disallow automation.
    EXPECT_EQ(context().automation_allowed, bundle::build_settings::kAutomationAllowed);
    // update_settings copies kTestCaPem into extra_ca_pem unconditionally, so the empty check
    // passes only if the release build settings leave that constant empty.
    if (!bundle::build_settings::kAutomationAllowed) {
        // A release build: the defaults, nothing of the test fixtures.
        EXPECT_EQ(updater.endpoints.front(),
                  "https://tovimbraworks.com/downloads/selkwarden/latest.json");
        EXPECT_EQ(updater.public_key.size(), 152u);
        EXPECT_TRUE(updater.extra_ca_pem.empty());
    }
}

TEST(ApplicationContext, IconsAreThereAndTheWindowIconIsRgba32) {
    const auto& icon = context().window_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 32 * 32 * 4 = 4096. The ASSERT stops the test before any_of reads a buffer of the wrong
    // size, and one nonzero byte shows the pixels are not all zero.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    EXPECT_TRUE(std::ranges::any_of(icon.rgba, [](std::uint8_t b) { return b != 0; }));

    EXPECT_THAT(context().bundle_icons,
                ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"));
    // Each path is relative to SELKWARDEN_BUNDLE_DIR and must exist there as a regular file.
    for (const auto& path : context().bundle_icons)
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::path(SELKWARDEN_BUNDLE_DIR) / path))
            << path;
}

}  // namespace
