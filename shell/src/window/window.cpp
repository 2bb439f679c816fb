/*
 * Builds and shows the application's window. build_window makes a WebKit view from a ViewSetup,
 * keeps its navigation on local addresses through on_decide_policy, puts it in a GTK top-level
 * window set up from WindowConfig, and adds reload after web-process loss and the shell's own
 * script dialogs. show_window must come after it, because only show_window loads the start page
 * and shows the widgets. The view's close handler keeps a pointer to the Window, so the Window
 * must outlive the view.
 */
#include "window.hpp"

#include <utility>

#include "asset_scheme.hpp"
#include "script_dialogs.hpp"
#include "web_process_loss.hpp"

namespace shell {

namespace {

// Nothing but the application's own pages, in any frame; no new windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // request stays null only on the branch that returns early, so the address check after the
    // switch always has a request to read.
    WebKitURIRequest* request = nullptr;
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            request = webkit_navigation_action_get_request(
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            break;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            request = webkit_response_policy_decision_get_request(
                WEBKIT_RESPONSE_POLICY_DECISION(decision));
            break;
        // New-window requests, and any decision type not listed, are ignored. Returning TRUE marks
        // the decision as handled, so WebKit's default handler does not overrule the ignore.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        default:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
    // Returning FALSE hands a local address on to WebKit's default handling. Any other address is
    // ignored, for navigations and responses alike, in any frame.
    if (is_local_address(webkit_uri_request_get_uri(request)))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// data is the Window that build_window connected. A close request from the page destroys the whole
// top-level window, not just the view.
void on_view_close(WebKitWebView*, gpointer data) {
    gtk_widget_destroy(static_cast<Window*>(data)->window);
}

// Files dropped from other applications are the shell's: the view would otherwise leave the
// page for the file. Drags within the page go on to the view. Not yet connected to the view.
[[maybe_unused]] gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time,
                                       gpointer) {
    // A source widget is found only when the drag started inside this process, so drags within the
    // page go on to the view.
    if (gtk_drag_get_source_widget(drag))
        return FALSE;
    // One offered text/uri-list target is enough to count as a file drop. The drop is finished as
    // failed, with nothing deleted at the source, and TRUE keeps the view from handling it.
    for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        bool files = g_strcmp0(name, "text/uri-list") == 0;
        g_free(name);
        if (files) {
            gtk_drag_finish(drag, FALSE, FALSE, time);
            return TRUE;
        }
    }
    return FALSE;
}

// Icons with a non-positive side, or whose rgba is not exactly width × height × 4 bytes, are
// skipped. For example, a 16×16 icon needs 1024 bytes.
void set_window_icon(GtkWindow* gtk, const Icon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
        return;
    // The pixbuf reads icon.rgba in place with a row stride of width × 4 and no destroy function.
    // The window takes its own reference, so this one is dropped straight away.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gtk, pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace

void build_window(Window& window, ViewSetup setup, const Icon& icon, const std::string& product) {
    const WindowConfig& config = *window.config;
    WebKitSettings* settings = new_view_settings(setup.compositing);
    window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                               "settings", settings, "user-content-manager",
                                               setup.content, "is-controlled-by-automation",
                                               setup.automation_accepted ? TRUE : FALSE, nullptr));
    // The view holds its own reference to the settings. setup.content is handed over to the view,
    // as ViewSetup says, so the setup's reference is dropped here.
    g_object_unref(settings);
    g_object_unref(setup.content);
    // The handler keeps &window, which is why the Window must not move or die while the view
    // lives.
    g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), &window);
    g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    GtkWindow* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    window.window = GTK_WIDGET(gtk);
    gtk_window_set_title(gtk, config.title.c_str());
    gtk_window_set_default_size(gtk, config.width, config.height);
    // Hints are set only if at least one minimum is given. A zero in the other minimum goes
    // through as no limit on that side.
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_position(gtk, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_resizable(gtk, config.resizable);
    gtk_window_set_decorated(gtk, config.decorations);
    gtk_window_set_deletable(gtk, config.closable);
    gtk_window_set_keep_above(gtk, config.always_on_top);
    gtk_window_set_keep_below(gtk, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
    // The one skip_taskbar setting drives both the taskbar hint and the pager hint.
    gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar);
    gtk_window_set_accept_focus(gtk, TRUE);
    gtk_window_set_focus_on_map(gtk, config.focus);
    if (config.visible_on_all_workspaces)
        gtk_window_stick(gtk);
    if (config.maximized)
        gtk_window_maximize(gtk);
    if (config.fullscreen)
        gtk_window_fullscreen(gtk);
    set_window_icon(gtk, icon);
    gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window.view));
    // After repeated losses of the web process, the message names product, and page_given_up runs
    // if it is set.
    reload_after_web_process_loss(
        window.view, gtk, local_address(config.start_page),
        "Die Anzeige ist wiederholt abgestürzt. Bitte " + product + " neu starten.",
        std::move(setup.page_given_up));
    // WebDriver's alert commands see only the view's own dialogs.
    use_own_script_dialogs(window.view, gtk, config.title,
                           [connected = std::move(setup.automation_connected), view = window.view] {
                               // The predicate is true only while a WebDriver is connected and the
                               // view was made as controlled by automation.
                               return connected() &&
                                      webkit_web_view_is_controlled_by_automation(view);
                           });
}

void show_window(Window& window) {
    const WindowConfig& config = *window.config;
    // Loading starts in both branches, so a hidden window still has its page loaded.
    webkit_web_view_load_uri(window.view, local_address(config.start_page).c_str());
    if (config.visible) {
        gtk_widget_show_all(window.window);
        if (config.focus)
            gtk_window_present(GTK_WINDOW(window.window));
    } else {
        // Only the view is shown and the top-level window stays hidden. A later plain show of the
        // top-level window then finds its child already visible.
        gtk_widget_show(GTK_WIDGET(window.view));
    }
}

}  // namespace shell
