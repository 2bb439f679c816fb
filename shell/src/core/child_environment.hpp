#pragma once

#include <gio/gio.h>

// Options the shell gives GTK and WebKit through its own environment. Programs the application
// starts (a browser, its own restart) get the environment it was given, without those options.

namespace shell {

// Sets name to value unless the environment names it already (the user's value wins), and keeps
// it from the programs the application starts. Before GTK starts.
void set_option_default(const char* name, const char* value);

// The launch gets the environment the application was given.
void keep_webkit_environment_from(GAppLaunchContext* launch);
// The environment the application was given. Free with g_strfreev.
gchar** environment_without_webkit_options();

}  // namespace shell
