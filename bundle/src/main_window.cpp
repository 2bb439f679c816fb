#include "main_window.hpp"

#include "bundle/identity.hpp"

namespace bundle {

// Options the shell's defaults already give (shadow, taking the focus, no transparency, no
// maximum size) are not repeated here.
shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = "main";
    window.title = std::string(kProductName);
    window.start_page = "index.html";
    window.width = 1040;
    window.height = 720;
    window.min_width = 880;
    window.min_height = 560;
    window.center = false;
    window.resizable = true;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    window.decorations = true;
    window.visible = true;
    window.focus = true;
    window.fullscreen = false;
    window.maximized = false;
    window.always_on_top = false;
    window.always_on_bottom = false;
    window.visible_on_all_workspaces = false;
    window.skip_taskbar = false;
    window.content_protected = false;
    window.drag_drop = true;
    window.incognito = false;
    window.zoom_hotkeys = false;
    return window;
}

}  // namespace bundle
