// The window's own WebKit and GTK options must not reach the programs it starts (a browser
// that is itself a WebKitGTK program would draw without its GPU), and a value the user gave
// is left alone.

#include <gio/gio.h>
#include <glib.h>

#include <string_view>

#include <gtest/gtest.h>

#include "child_environment.hpp"
#include "web_view_settings.hpp"

namespace shell {
namespace {

struct Option {
    const char* name;
    const char* own_value;
    Compositing set_when;  // On: in either mode
};
constexpr Option kOptions[] = {
    {"JSC_useJIT", "0", Compositing::On},
    {"GDK_GL", "disable", Compositing::Off},
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1", Compositing::Off},
    {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", Compositing::Off},
};
constexpr std::string_view kUsersOwn = "GDK_GL";

TEST(WebViewSettingsTest, OptionsAreTheWindowsOwnAndNotPassedOn) {
    for (const Option& option : kOptions)
        g_unsetenv(option.name);
    g_setenv(kUsersOwn.data(), "always", TRUE);

    set_webkit_environment(Compositing::On);
    for (const Option& option : kOptions) {
        if (option.name == kUsersOwn)
            continue;
        if (option.set_when == Compositing::On)
            EXPECT_STREQ(g_getenv(option.name), option.own_value) << option.name;
        else
            EXPECT_EQ(g_getenv(option.name), nullptr) << option.name;
    }

    set_webkit_environment(Compositing::Off);
    gchar** restart = environment_without_webkit_options();
    GAppLaunchContext* launch = g_app_launch_context_new();
    keep_webkit_environment_from(launch);
    gchar** browser = g_app_launch_context_get_environment(launch);
    for (const Option& option : kOptions) {
        SCOPED_TRACE(option.name);
        if (option.name == kUsersOwn) {
            EXPECT_STREQ(g_getenv(option.name), "always");
            EXPECT_STREQ(g_environ_getenv(restart, option.name), "always");
            EXPECT_STREQ(g_environ_getenv(browser, option.name), "always");
        } else {
            EXPECT_STREQ(g_getenv(option.name), option.own_value);
            EXPECT_EQ(g_environ_getenv(restart, option.name), nullptr);
            EXPECT_EQ(g_environ_getenv(browser, option.name), nullptr);
        }
    }
    g_strfreev(browser);
    g_object_unref(launch);
    g_strfreev(restart);
}

}  // namespace
}  // namespace shell
