#include "web_process_loss.hpp"

#include <chrono>
#include <utility>

#include "reload_limit.hpp"

namespace shell {

namespace {

struct Recovery {
    GtkWindow* window;
    std::string start_uri;
    std::string message;
    std::function<void()> given_up;
    ReloadLimit limit{3, std::chrono::seconds(60)};
    bool gave_up = false;
};

void show_message(Recovery& recovery, WebKitWebView* view) {
    GtkWidget* label = gtk_label_new(recovery.message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    g_object_set(label, "margin", 24, nullptr);
    // The shell's window record still points at the view: it stays alive, out of the window.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(recovery.window), GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(recovery.window), label);
    gtk_widget_show(label);
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* recovery = static_cast<Recovery*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || recovery->gave_up)
        return;
    if (recovery->limit.allow()) {
        // The page asks the back end which screen to show, so an open vault stays open.
        webkit_web_view_load_uri(view, recovery->start_uri.c_str());
        return;
    }
    recovery->gave_up = true;
    // Told while the window still shows the last frame: from here on no page calls a command.
    if (recovery->given_up)
        recovery->given_up();
    show_message(*recovery, view);
}

}  // namespace

void reload_after_web_process_loss(WebKitWebView* view, GtkWindow* window, std::string start_uri,
                                   std::string message, std::function<void()> given_up) {
    auto* recovery =
        new Recovery{window, std::move(start_uri), std::move(message), std::move(given_up)};
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_terminated), recovery,
        [](gpointer data, GClosure*) { delete static_cast<Recovery*>(data); }, GConnectFlags(0));
}

}  // namespace shell
