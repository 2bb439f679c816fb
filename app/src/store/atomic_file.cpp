#include "atomic_file.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <limits.h>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden {
namespace {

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

std::expected<void, int> write_all(FileSystem& files, int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = files.write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (written == 0)
            return std::unexpected(EIO);
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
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

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".tmp");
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

    auto temporary = temporary_path_for(*destination);
    // The temporary file is born with its final mode (a kept one is set before any content is
    // written), so the content is never readable by more than that mode allows.
    if (existing == ExistingFile::TakesNewMode)
        kept_mode = new_file_mode;
    const mode_t create_mode = kept_mode ? 0600 : new_file_mode;
    int fd = create_temporary(files, temporary, create_mode);
    if (fd < 0)
        return failure(errno);

    auto abandon = [&](int error_number) {
        files.close(fd);
        files.unlink(temporary.c_str());
        return failure(error_number);
    };
    if (kept_mode && files.fchmod(fd, *kept_mode) != 0)
        return abandon(errno);
    if (auto written = write_all(files, fd, content); !written)
        return abandon(written.error());
    if (files.fsync(fd) != 0)
        return abandon(errno);
    if (files.close(fd) != 0) {
        int error_number = errno;
        files.unlink(temporary.c_str());
        return failure(error_number);
    }
    if (files.rename(temporary.c_str(), destination->c_str()) != 0) {
        int error_number = errno;
        files.unlink(temporary.c_str());
        return failure(error_number);
    }

    // The new content is in place and visible from here on, so a failure to flush the
    // directory is not reported: answering an error would make callers roll back memory to a
    // state the file no longer holds.
    int directory =
        files.open(destination->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (directory >= 0) {
        files.fsync(directory);
        files.close(directory);
    }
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
    files.close(fd);
    files.unlink(temporary.c_str());
    return {};
}

std::expected<std::string, std::string> read_whole_file(FileSystem& files,
                                                        const std::filesystem::path& path) {
    int fd = files.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return failure(errno);
    // The file may be a session with its tokens: neither the buffer nor room the text outgrows
    // keeps a copy.
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = files.read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int error_number = errno;
            files.close(fd);
            selkwarden_wipe::wipe_bytes(buffer, sizeof buffer);
            selkwarden_wipe::wipe_texts(content);
            return failure(error_number);
        }
        if (count == 0)
            break;
        const auto size = static_cast<std::size_t>(count);
        if (content.size() + size > content.capacity()) {
            std::string roomier;
            roomier.reserve(std::max(content.size() + size, 2 * content.capacity()));
            roomier.append(content);
            selkwarden_wipe::wipe_texts(content);
            content.swap(roomier);
        }
        content.append(buffer, size);
    }
    files.close(fd);
    selkwarden_wipe::wipe_bytes(buffer, sizeof buffer);
    return content;
}

}  // namespace selkwarden
