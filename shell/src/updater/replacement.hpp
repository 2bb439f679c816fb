#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "selkwarden_files/file_system.hpp"
#include "selkwarden_files/replace_file.hpp"

// The installed executable replaced by the durable replacement beneath, through the file-system
// seam that tests can fail at any step. The errors name the step and the path.

namespace shell::updater {

// A new file beside `target` that will replace it, open for writing (mode 0600 until then).
// Its descriptor holds a lock on it until it is in place, which marks it as in use.
std::expected<selkwarden_files::Replacement, std::string> create_replacement(
    selkwarden_files::FileSystem& files, const std::filesystem::path& target);

// Removes what earlier runs left beside `target` when they died before the rename: regular
// files named as create_replacement names them, owned by this user, held by no download.
// Nothing else is touched; a file that cannot be removed stays.
void remove_leftover_replacements(selkwarden_files::FileSystem& files,
                                  const std::filesystem::path& target);

// Puts the written `file` in place of `target`, keeping target's mode. The old file is kept
// as "<target>.bak" by a hard link while the new one is renamed over the target in one step,
// so the path always holds a whole file; on any failure the old file is in place and the
// replacement is removed. Closes the file's descriptor on every path.
std::expected<void, std::string> replace_with(selkwarden_files::FileSystem& files,
                                              const std::filesystem::path& target,
                                              selkwarden_files::Replacement file);

// The two steps above with `content` written in between.
std::expected<void, std::string> replace_file(selkwarden_files::FileSystem& files,
                                              const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content);

}  // namespace shell::updater
