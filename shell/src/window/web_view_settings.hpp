#pragma once

#include <webkit2/webkit2.h>

// How the shell's web views are set up: the application shows one local page, so whatever that
// page never uses is turned off, and the web process neither loads nor keeps it. Each setting
// here was kept because scripts/measure-startup.py showed what it buys.

namespace shell {

// Off draws the page without GPU compositing: under software GL that saves about 90 MiB and
// start-up time. WebDriver's screenshots wait for a composited frame, so builds that accept
// automation keep WebKit's compositing.
enum class Compositing { Off, On };

// Options GTK and WebKit read from the environment; set before GTK starts. Programs the
// application starts do not get them (child_environment.hpp).
void set_webkit_environment(Compositing compositing);

// Whether the build lets WebDriver automate the view.
enum class Automation { Refused, Accepted };

// WebKit serves its remote inspector, which scripts the page, wherever WEBKIT_INSPECTOR_SERVER or
// WEBKIT_INSPECTOR_HTTP_SERVER say, whatever the view's settings. Only automation keeps the one
// it connects through (WebKitWebDriver sets WEBKIT_INSPECTOR_SERVER); call before WebKit starts.
void close_remote_inspector(Automation automation);

// The one web context, with memory-pressure settings for its web process. The caller owns it.
WebKitWebContext* new_web_context();

// Settings for a view of the application's page. The caller owns them.
WebKitSettings* new_view_settings(Compositing compositing);

}  // namespace shell
