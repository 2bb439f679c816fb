#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the shell needs to start an application: produced once by the application's bundle,
// handed over whole, only read afterwards.

namespace shell {

// One embedded file, stored brotli-compressed.
struct Asset {
    std::string_view path;  // begins with "/"
    std::string_view content_type;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // bytes after decompression
};

struct AssetTable {
    std::span<const Asset> entries;
    const Asset* find(std::string_view path) const {
        for (const auto& a : entries) {
            if (a.path == path)
                return &a;
        }
        return nullptr;
    }
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string start_page;  // a path of the asset table without the leading "/"
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool visible = true;
    bool focus = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool drag_drop = true;
    bool incognito = false;
    bool zoom_hotkeys = false;
};

// Which of the shell's own commands ("plugin:GROUP|COMMAND") a page may invoke.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;           // window labels the grant applies to
    bool local_content_only = true;             // remote origins are granted nothing
    std::vector<std::string> commands;          // full names, "plugin:opener|open_url"
    std::vector<std::string> opener_url_scope;  // patterns, "*" stands for any text
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // HTTPS URLs of the update manifest
    std::string public_key;              // base64 of a minisign public key file
    std::string extra_ca_pem;            // test builds only: a CA trusted besides the system's
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

struct ApplicationContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    Capability capability;
    UpdaterConfig updater;
    PackageInfo package;
    Icon window_icon;
    std::vector<std::string> bundle_icons;
    AssetTable assets;
    bool automation_allowed = false;  // WebDriver; test builds only
};

}  // namespace shell
