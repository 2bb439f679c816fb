#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater.hpp"

namespace shell::updater {

// Maximum size of a manifest; a larger answer is refused unread.
inline constexpr std::size_t max_manifest_bytes = 1024 * 1024;

// Reads a manifest; an offer only when its version is strictly newer than `current_version`.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view text,
                                                                const std::string& current_version);

}  // namespace shell::updater
