#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "selkwarden_files/file_system.hpp"

namespace selkwarden {

// Makes `directory` and any missing parents, each new one readable by the owner only (0700,
// as the XDG base-directory rules ask); directories that exist keep their mode. The error is
// the system's text.
std::expected<void, std::string> create_private_directories(selkwarden_files::FileSystem& files,
                                                            const std::filesystem::path& directory);

}  // namespace selkwarden
