#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/context.hpp"
#include "web_view_settings.hpp"

namespace shell {

// One window of the application: a top-level GTK window around a view of the page.
struct Window {
    const WindowConfig* config = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// What a window's view is made with.
struct ViewSetup {
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;  // the view takes it over
    Compositing compositing = Compositing::Off;
    bool automation_accepted = false;
    std::function<bool()> automation_connected;  // whether a WebDriver is connected now
    std::function<void()> page_given_up;         // unset: nothing runs
};

// Makes window's view and top-level window as window.config says; the view stays on the
// application's own pages. Neither loaded nor shown yet. product names the application in the
// message shown when the page cannot be kept running.
void build_window(Window& window, ViewSetup setup, const Icon& icon, const std::string& product);

// Loads the start page and shows the window, unless its config keeps it hidden.
void show_window(Window& window);

}  // namespace shell
