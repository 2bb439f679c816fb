#pragma once

#include <webkit2/webkit2.h>

// How the shell's web views are set up: the application shows one local page, so whatever that
// page never uses is turned off, and the web process neither loads nor keeps it. Each setting
// here was kept because scripts/measure-startup.py showed what it buys.

namespace shell {

// Options WebKit reads from the environment; set before the web context is made.
void set_webkit_environment();

// The one web context, with memory-pressure settings for its web process. The caller owns it.
WebKitWebContext* new_web_context();

// Settings for a view of the application's page. The caller owns them.
WebKitSettings* new_view_settings();

}  // namespace shell
