/*
 * Assembles the capability for the window main. Each command of every group in kGrantedGroups
 * becomes one permission string, and the opener is limited to a fixed set of URL patterns. The
 * table is fixed at compile time and walked in order, so the permission list follows the table's
 * order.
 */
#include "capability.hpp"

#include <initializer_list>
#include <string_view>

namespace bundle {

namespace {

// One shell plugin and its granted commands. The views point at string literals, which live for
// the whole program.
struct Group {
    std::string_view name;
    std::initializer_list<std::string_view> commands;
};

// The resolved default grants. The opener's open_path is left out on purpose: the page may
// open links, never local files. The shell writes the page's copies, so that it can take them
// off the clipboard again.
const std::initializer_list<Group> kGrantedGroups = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version", "version"}},
    {"clipboard", {"write_text"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

}  // namespace

// generate_context calls this once when it builds the application context.
shell::Capability main_window_capability() {
    shell::Capability capability;
    capability.identifier = "main-window";
    capability.windows = {"main"};
    capability.local_content_only = true;
    for (const auto& group : kGrantedGroups) {
        // Each permission reads plugin:GROUP|COMMAND; for example, the clipboard group yields
        // plugin:clipboard|write_text.
        for (auto command : group.commands) {
            capability.commands.push_back("plugin:" + std::string(group.name) + "|" +
                                          std::string(command));
        }
    }
    // These are the patterns for URLs the page may open through open_url: mail, telephone and web
    // links. A file path or any other scheme falls outside them.
    capability.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    return capability;
}

}  // namespace bundle
