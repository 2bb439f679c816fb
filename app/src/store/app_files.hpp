#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "selkwarden_files/file_system.hpp"

namespace selkwarden {

using DataDirectoryResolver = std::function<std::expected<std::filesystem::path, std::string>()>;

// Where the application keeps its files and the file system that reaches them: all that the
// stores need. Tests hand in a directory and a file system that can fail.
class AppFiles {
public:
    AppFiles(DataDirectoryResolver data_directory, selkwarden_files::FileSystem& files);

    // Not created here; vault_path and session_path do that.
    std::expected<std::filesystem::path, std::string> data_directory() const;
    selkwarden_files::FileSystem& files() const { return *files_; }

private:
    DataDirectoryResolver data_directory_;
    selkwarden_files::FileSystem* files_;
};

}  // namespace selkwarden
