/*
 * Maps a file path to its Content-Type through a fixed table of 17 lower-case extensions, falling
 * back to application/octet-stream. The returned views point into the constant table or into
 * string literals, so they stay valid for the whole program.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace bundle {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
    auto slash = path.find_last_of('/');
    // Only the part after the last slash counts, so a dot in a folder, as in /v1.2/README, is not
    // taken as an extension.
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot wins: archive.tar.gz gives .gz, which is not in the table, so it falls back to
    // the default.
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // The extension keeps its dot, as the table's keys do. A name that is only ".html" has its dot
    // at index 0 and gives ".html".
    std::string extension(name.substr(dot));
    // Lower-casing through unsigned char keeps tolower defined for bytes above 127; "MAIN.JS"
    // becomes ".js" and finds the JavaScript type.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [suffix, type] : kTypes) {
        if (suffix == extension)
            return type;
    }
    return "application/octet-stream";
}

}  // namespace bundle
