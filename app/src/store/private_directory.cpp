/*
 * Creates a directory path one component at a time with mode 0700, accepting components that
 * already exist as directories, links to directories included.
 */
#include "private_directory.hpp"

#include <cerrno>

namespace selkwarden {
namespace {

// 0 when `path` is a directory (following links), else the errno that says why not.
int directory_state(selkwarden_files::FileSystem& files, const std::filesystem::path& path) {
    struct stat info {};
    if (files.stat(path.c_str(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::expected<void, std::string> create_private_directories(
    selkwarden_files::FileSystem& files, const std::filesystem::path& directory) {
    // An existing directory returns at once, without checking or touching any component.
    if (directory_state(files, directory) == 0)
        return {};
    std::filesystem::path prefix;
    for (const auto& part : directory.lexically_normal()) {
        prefix /= part;
        // For "/a/b/" the pieces are "/", "a", "b" and an empty one; the root and the empty piece
        // are never handed to mkdir.
        if (part.empty() || prefix == prefix.root_path())
            continue;
        if (files.mkdir(prefix.c_str(), 0700) == 0)
            continue;
        int error_number = errno;
        // EEXIST from something that is not a directory becomes ENOTDIR, while a directory made
        // meanwhile by someone else is accepted.
        if (error_number == EEXIST)
            error_number = directory_state(files, prefix);
        if (error_number != 0)
            return std::unexpected(selkwarden_files::system_error_text(error_number));
    }
    return {};
}

}  // namespace selkwarden
