#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "file_system.hpp"

namespace selkwarden {

using DataDirectoryResolver = std::function<std::expected<std::filesystem::path, std::string>()>;
using Clock = std::function<std::uint64_t()>;

// What commands reach of the running application: the per-application data directory, the
// clock and the file system. Created once at start; tests hand in a directory and a fixed clock.
class AppHandle {
public:
    AppHandle(DataDirectoryResolver data_directory, Clock clock, FileSystem& files);

    // The user's data directory joined with the application identifier, the system clock and
    // the real file system.
    static AppHandle for_current_user();

    // Not created here; vault_path does that.
    std::expected<std::filesystem::path, std::string> data_directory() const;
    std::uint64_t now_unix() const;
    FileSystem& files() const { return *files_; }

private:
    DataDirectoryResolver data_directory_;
    Clock clock_;
    FileSystem* files_;
};

}  // namespace selkwarden
