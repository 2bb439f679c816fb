#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace shell {

// When the view's web process ends unasked (a crash, a kill, running out of memory), the window
// would keep its last frame and answer nothing. The start page is loaded again instead, at most
// three times a minute; after that the shell gives up on the page: `given_up` runs, once, and
// then the window shows `message` in place of the page.
void reload_after_web_process_loss(WebKitWebView* view, GtkWindow* window, std::string start_uri,
                                   std::string message, std::function<void()> given_up);

}  // namespace shell
