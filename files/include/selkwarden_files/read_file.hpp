#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "selkwarden_files/file_system.hpp"

namespace selkwarden_files {

// The whole content of a file, or the system's text. The file may hold secrets: no copy of
// its content is left behind in buffers or in room the text outgrew.
std::expected<std::string, std::string> read_whole_file(FileSystem& files,
                                                        const std::filesystem::path& path);

}  // namespace selkwarden_files
