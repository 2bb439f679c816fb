/*
 * Opens a URL with the desktop's default handler through GIO, using a launch context passed
 * through keep_webkit_environment_from.
 */
#include "url_launcher.hpp"

#include <gio/gio.h>

#include "child_environment.hpp"

namespace shell {

std::expected<void, std::string> launch_default_handler(const std::string& url) {
    GAppLaunchContext* context = g_app_launch_context_new();
    keep_webkit_environment_from(context);
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (launched)
        return {};
    // The GLib error's message is preferred when one was set.
    std::string message = error ? error->message : "no handler for the URL";
    g_clear_error(&error);
    return std::unexpected(message);
}

}  // namespace shell
