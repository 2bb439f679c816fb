#include "selkwarden_files/replace_file.hpp"

#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <limits.h>

namespace selkwarden_files {
namespace {

using Step = ReplaceFailure::Step;

std::unexpected<std::string> failure(int error_number) {
    return std::unexpected(system_error_text(error_number));
}

// The file that a write to `path` lands in: symbolic links followed to the end.
std::expected<std::filesystem::path, int> resolve_links(FileSystem& files,
                                                        std::filesystem::path path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (files.lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return path;
            return std::unexpected(errno);
        }
        if (!S_ISLNK(info.st_mode))
            return path;
        char buffer[PATH_MAX];
        ssize_t length = files.readlink(path.c_str(), buffer, sizeof buffer);
        if (length < 0)
            return std::unexpected(errno);
        if (static_cast<std::size_t>(length) == sizeof buffer)
            return std::unexpected(ENAMETOOLONG);
        std::filesystem::path link_target(std::string(buffer, static_cast<std::size_t>(length)));
        path = link_target.is_absolute() ? link_target : path.parent_path() / link_target;
    }
    return std::unexpected(ELOOP);
}

// One writer at a time in this process, so a temporary file that is already there can only
// be the leftover of a writer that died.
std::mutex& writer_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Whether the existing file may be replaced: one that takes a new mode must let `mode` be set,
// one that keeps its mode must be writable, since a rename would replace it either way.
std::expected<void, int> admit_existing(FileSystem& files, const std::filesystem::path& path,
                                        mode_t mode, ExistingFile existing) {
    if (existing == ExistingFile::TakesNewMode)
        return files.chmod(path.c_str(), mode) == 0 ? std::expected<void, int>()
                                                    : std::unexpected(errno);
    int probe = files.open(path.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (probe < 0)
        return std::unexpected(errno);
    files.close(probe);
    return {};
}

int create_temporary(FileSystem& files, const std::filesystem::path& temporary, mode_t mode) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    int fd = files.open(temporary.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
        files.unlink(temporary.c_str());
        fd = files.open(temporary.c_str(), flags, mode);
    }
    return fd;
}

// 0 or the errno of opening or syncing the directory.
int sync_directory(FileSystem& files, const std::filesystem::path& directory) {
    int fd = files.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int error_number = files.fsync(fd) == 0 ? 0 : errno;
    files.close(fd);
    return error_number;
}

}  // namespace

void discard(FileSystem& files, const Replacement& file) {
    files.close(file.fd);
    files.unlink(file.path.c_str());
}

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".tmp");
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

std::expected<void, int> write_all(FileSystem& files, int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t written = files.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (written == 0)
            return std::unexpected(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<Replacement, ReplaceFailure> create_unique_file(
    FileSystem& files, const std::filesystem::path& directory, std::string_view prefix) {
    std::string name = (directory / (std::string(prefix) + "XXXXXX")).string();
    int fd = files.mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(ReplaceFailure{Step::Create, directory, errno});
    return Replacement{std::move(name), fd};
}

std::expected<void, ReplaceFailure> put_in_place(FileSystem& files, Replacement file,
                                                 const std::filesystem::path& target,
                                                 PutInPlace how) {
    std::optional<ReplaceFailure> failed;
    if (how.takes_target_mode) {
        struct stat info {};
        if (files.stat(target.c_str(), &info) != 0)
            failed = ReplaceFailure{Step::ReadMode, target, errno};
        else if (!S_ISREG(info.st_mode))
            failed = ReplaceFailure{Step::ReadMode, target, EINVAL};
        else if (files.fchmod(file.fd, info.st_mode & 07777) != 0)
            failed = ReplaceFailure{Step::SetMode, file.path, errno};
    }
    if (!failed && files.fsync(file.fd) != 0)
        failed = ReplaceFailure{Step::Sync, file.path, errno};
    if (files.close(file.fd) != 0 && !failed)
        failed = ReplaceFailure{Step::Close, file.path, errno};
    if (failed) {
        files.unlink(file.path.c_str());
        return std::unexpected(std::move(*failed));
    }

    // A backup left by a replacement that died is a second name of an old file, never the
    // only one, so it may go.
    const std::filesystem::path backup = target.string() + ".bak";
    if (how.keeps_backup) {
        files.unlink(backup.c_str());
        if (files.link(target.c_str(), backup.c_str()) != 0) {
            ReplaceFailure kept{Step::KeepBackup, backup, errno};
            files.unlink(file.path.c_str());
            return std::unexpected(std::move(kept));
        }
    }
    if (files.rename(file.path.c_str(), target.c_str()) != 0) {
        ReplaceFailure renamed{Step::Rename, target, errno};
        if (how.keeps_backup)
            files.unlink(backup.c_str());
        files.unlink(file.path.c_str());
        return std::unexpected(std::move(renamed));
    }

    const auto directory = directory_of(target);
    const int sync_error = sync_directory(files, directory);
    // Without a backup the new content is in place and visible from here on, so a failure to
    // flush the directory is not reported: answering an error would make callers roll back
    // memory to a state the file no longer holds.
    if (!how.keeps_backup)
        return {};
    if (sync_error != 0) {
        // The rename may not be durable; put the old file back rather than guess. This rename
        // is one step too, so the path still holds a whole file.
        ReplaceFailure synced{Step::SyncDirectory, directory, sync_error};
        if (files.rename(backup.c_str(), target.c_str()) != 0) {
            synced.restore_error = errno;
            synced.backup = backup;
        }
        return std::unexpected(std::move(synced));
    }
    // The new file is in place; a backup that cannot be removed only takes space.
    files.unlink(backup.c_str());
    return {};
}

std::expected<void, std::string> replace_file_atomically(FileSystem& files,
                                                         const std::filesystem::path& target,
                                                         std::string_view content,
                                                         mode_t new_file_mode,
                                                         ExistingFile existing) {
    std::lock_guard guard(writer_mutex());

    auto destination = resolve_links(files, target);
    if (!destination)
        return failure(destination.error());

    std::optional<mode_t> kept_mode;
    struct stat info {};
    if (files.stat(destination->c_str(), &info) == 0) {
        kept_mode = info.st_mode & 07777;
        if (auto admitted = admit_existing(files, *destination, new_file_mode, existing); !admitted)
            return failure(admitted.error());
    } else if (errno != ENOENT) {
        return failure(errno);
    }

    // The temporary file is born with its final mode (a kept one is set before any content is
    // written), so the content is never readable by more than that mode allows.
    if (existing == ExistingFile::TakesNewMode)
        kept_mode = new_file_mode;
    const mode_t create_mode = kept_mode ? 0600 : new_file_mode;
    Replacement file{temporary_path_for(*destination), -1};
    file.fd = create_temporary(files, file.path, create_mode);
    if (file.fd < 0)
        return failure(errno);

    auto abandon = [&](int error_number) {
        discard(files, file);
        return failure(error_number);
    };
    if (kept_mode && files.fchmod(file.fd, *kept_mode) != 0)
        return abandon(errno);
    if (auto written = write_all(files, file.fd, std::as_bytes(std::span(content))); !written)
        return abandon(written.error());
    if (auto placed = put_in_place(files, std::move(file), *destination, {}); !placed)
        return failure(placed.error().error_number);
    return {};
}

std::expected<void, std::string> check_replaceable(FileSystem& files,
                                                   const std::filesystem::path& target,
                                                   ExistingFile existing) {
    std::lock_guard guard(writer_mutex());
    auto destination = resolve_links(files, target);
    if (!destination)
        return failure(destination.error());
    struct stat info {};
    if (files.stat(destination->c_str(), &info) == 0) {
        // Setting the mode it has changes nothing, yet fails wherever setting another would.
        if (auto admitted = admit_existing(files, *destination, info.st_mode & 07777, existing);
            !admitted)
            return failure(admitted.error());
    } else if (errno != ENOENT) {
        return failure(errno);
    }
    auto temporary = temporary_path_for(*destination);
    int fd = create_temporary(files, temporary, 0600);
    if (fd < 0)
        return failure(errno);
    discard(files, {temporary, fd});
    return {};
}

}  // namespace selkwarden_files
