#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "selkwarden_files/file_system.hpp"

// The durable replacement of a file: the new content is written to a file beside it, synced,
// renamed over it in one step, and the directory synced, so that a reader (or a crash) finds
// the old content or the new one whole, never a mix.

namespace selkwarden_files {

// Readable and writable by the owner only: for files that hold secrets.
inline constexpr mode_t kOwnerOnly = 0600;

// KeepsMode: an existing file keeps its permission bits. TakesNewMode: the file ends with
// exactly `new_file_mode`, whatever it had before and whatever the umask; an existing file is
// set to it first, so a read-only file of the owner's is replaced, another user's is not.
enum class ExistingFile { KeepsMode, TakesNewMode };

// Makes `content` the whole content of the file at `target`, durably and atomically. A symbolic
// link is replaced at its target, so the link survives; an existing file keeps its permission
// bits, a new one is created with `new_file_mode` (narrowed by the umask) and is never wider on
// the way; an existing file that may not be written is refused. One writer at a time in this
// process. The error is the system's text.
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

// The name of the temporary file that replace_file_atomically writes beside `target`.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// The same replacement in steps, for a new file that is written long before it is put in
// place (a download): create it, write it, put it in place. replace_file_atomically takes
// these steps too.

// A new file beside the one it is to replace, open for writing.
struct Replacement {
    std::filesystem::path path;
    int fd = -1;
};

// The step of a replacement that failed, the path it failed at and the system's errno.
struct ReplaceFailure {
    enum class Step {
        Create,         // creating the new file: its directory
        ReadMode,       // reading the mode that the new file takes over: the target
        SetMode,        // the new file
        Sync,           // the new file
        Close,          // the new file
        KeepBackup,     // giving the old file its second name: the backup
        Rename,         // renaming the new file over the target: the target
        SyncDirectory,  // the directory
    };
    Step step;
    std::filesystem::path path;
    int error_number;
    // A failed directory sync whose backup could not be renamed back either: that rename's
    // errno, and the old file is at `backup`.
    int restore_error = 0;
    std::filesystem::path backup = {};
};

// The folder that holds `target` ("." for a bare name).
std::filesystem::path directory_of(const std::filesystem::path& target);

// Creates a file in `directory` named `prefix` and six letters and digits, mode 0600.
std::expected<Replacement, ReplaceFailure> create_unique_file(
    FileSystem& files, const std::filesystem::path& directory, std::string_view prefix);

// Closes and removes a replacement that is not to be put in place.
void discard(FileSystem& files, const Replacement& file);

// Writes all of `bytes`, continuing after short writes and interruptions; the errno otherwise.
std::expected<void, int> write_all(FileSystem& files, int fd, std::span<const std::byte> bytes);

struct PutInPlace {
    // The new file takes the mode of the file it replaces, which must be a regular file.
    bool takes_target_mode = false;
    // The old file is kept as "<target>.bak" by a hard link while the new one is renamed over
    // it (the target must exist); when the directory then cannot be synced the backup is
    // renamed back and the replacement fails, and otherwise the backup is removed. Without a
    // backup a directory that cannot be synced is not reported: the new content is in place
    // and visible, and there is nothing to put back.
    bool keeps_backup = false;
};

// Syncs and closes the written `file` and renames it over `target`, then syncs the directory.
// On any failure before the rename the target is untouched and the file removed. Closes the
// file's descriptor on every path.
std::expected<void, ReplaceFailure> put_in_place(FileSystem& files, Replacement file,
                                                 const std::filesystem::path& target,
                                                 PutInPlace how);

}  // namespace selkwarden_files
