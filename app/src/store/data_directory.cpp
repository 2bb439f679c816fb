/*
 * Derives the application's data path from environment lookups: an absolute XDG_DATA_HOME,
 * otherwise HOME joined with .local/share, with the application identifier appended last.
 */
#include "data_directory.hpp"

#include "bundle/identity.hpp"

namespace selkwarden {

std::expected<std::filesystem::path, std::string> user_data_directory(
    const EnvironmentLookup& environment) {
    if (const char* xdg = environment("XDG_DATA_HOME"); xdg && *xdg) {
        std::filesystem::path path(xdg);
        if (path.is_absolute())
            return path;
    }
    const char* home = environment("HOME");
    // An empty HOME counts as unset; XDG_DATA_HOME=data with HOME=/home/u gives
    // /home/u/.local/share.
    if (!home || !*home)
        return std::unexpected(std::string("unknown path: neither XDG_DATA_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".local" / "share";
}

std::expected<std::filesystem::path, std::string> application_data_directory(
    const EnvironmentLookup& environment) {
    auto base = user_data_directory(environment);
    if (!base)
        return base;
    return *base / std::string(bundle::kApplicationIdentifier);
}

}  // namespace selkwarden
