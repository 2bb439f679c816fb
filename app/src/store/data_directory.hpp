#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace selkwarden {

// Looks up an environment variable; null when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The user's data directory: $XDG_DATA_HOME, else ~/.local/share. A relative XDG_DATA_HOME is
// ignored, as the XDG base-directory rules ask.
std::expected<std::filesystem::path, std::string> user_data_directory(
    const EnvironmentLookup& environment);

// The user's data directory joined with the application identifier.
std::expected<std::filesystem::path, std::string> application_data_directory(
    const EnvironmentLookup& environment);

}  // namespace selkwarden
