/*
 * Keeps the resolver and a pointer to a file system it does not own; data_directory calls the
 * resolver anew each time.
 */
#include "app_files.hpp"

#include <utility>

namespace selkwarden {

AppFiles::AppFiles(DataDirectoryResolver data_directory, selkwarden_files::FileSystem& files)
    : data_directory_(std::move(data_directory)), files_(&files) {}

std::expected<std::filesystem::path, std::string> AppFiles::data_directory() const {
    return data_directory_();
}

}  // namespace selkwarden
