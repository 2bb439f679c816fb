#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "file_system.hpp"

namespace selkwarden {

// KeepsMode: an existing file keeps its permission bits. TakesNewMode: the file ends with
// exactly `new_file_mode`, whatever it had before and whatever the umask; an existing file is
// set to it first, so a read-only file of the owner's is replaced, another user's is not.
enum class ExistingFile { KeepsMode, TakesNewMode };

// Makes `content` the whole content of the file at `target`, durably and atomically: a reader
// (or a crash) sees either the old content or the new one, never a mix. A symbolic link is
// replaced at its target, so the link survives; an existing file keeps its permission bits,
// a new one is created with `new_file_mode` (narrowed by the umask) and is never wider on
// the way; an existing file that may not be written is refused. The error is the system's text.
std::expected<void, std::string> replace_file_atomically(
    FileSystem& files, const std::filesystem::path& target, std::string_view content,
    mode_t new_file_mode, ExistingFile existing = ExistingFile::KeepsMode);

// Whether replace_file_atomically(files, target, ..., existing) could replace the file now,
// checked without changing it: an existing file must let its mode be set (TakesNewMode) or be
// writable (KeepsMode), and a new file must be possible beside it. The error is the system's
// text that the replacement would give.
std::expected<void, std::string> check_replaceable(FileSystem& files,
                                                   const std::filesystem::path& target,
                                                   ExistingFile existing);

// Readable and writable by the owner only: for files that hold secrets.
inline constexpr mode_t kOwnerOnly = 0600;

// The whole content of a file, or the system's text.
std::expected<std::string, std::string> read_whole_file(FileSystem& files,
                                                        const std::filesystem::path& path);

// The name of the temporary file that replace_file_atomically writes beside `target`.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

}  // namespace selkwarden
