/*
 * Records each option variable the shell sets for itself so that it can be taken out again for
 * child processes. set_option_default adds names, and the other two functions strip exactly those
 * names, from a launch context or from a copy of the current environment.
 */
#include "child_environment.hpp"

#include <glib.h>

#include <string>
#include <vector>

namespace shell {

namespace {

// What set_option_default added; programs the application starts do not inherit it.
std::vector<std::string>& own_environment() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void set_option_default(const char* name, const char* value) {
    // A variable that is already set is left alone and not recorded, so the user's own value still
    // reaches children.
    if (g_getenv(name))
        return;
    g_setenv(name, value, TRUE);
    own_environment().emplace_back(name);
}

void keep_webkit_environment_from(GAppLaunchContext* launch) {
    for (const std::string& name : own_environment())
        g_app_launch_context_unsetenv(launch, name.c_str());
}

gchar** environment_without_webkit_options() {
    gchar** environment = g_get_environ();
    for (const std::string& name : own_environment())
        environment = g_environ_unsetenv(environment, name.c_str());
    return environment;
}

}  // namespace shell
