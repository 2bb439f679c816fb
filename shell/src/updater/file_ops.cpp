#include "file_ops.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace shell::updater {

int FileOps::mode_of(const std::filesystem::path& path, mode_t& mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    mode = st.st_mode & 07777;
    return 0;
}

int FileOps::create_temp(std::string& path_template, int& fd) {
    fd = ::mkostemp(path_template.data(), O_CLOEXEC);
    return fd < 0 ? errno : 0;
}

int FileOps::write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes = bytes.subspan(std::size_t(n));
    }
    return 0;
}

int FileOps::set_mode(int fd, mode_t mode) {
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int FileOps::sync(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

int FileOps::close(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

int FileOps::link(const std::filesystem::path& existing, const std::filesystem::path& added) {
    return ::link(existing.c_str(), added.c_str()) == 0 ? 0 : errno;
}

int FileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileOps::remove(const std::filesystem::path& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileOps::sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

namespace {

std::string failure(const std::string& step, const std::filesystem::path& path, int err) {
    return step + " " + path.string() + " failed: " + std::strerror(err);
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
}

// The name before mkstemp's six letters and digits.
std::string replacement_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".update-";
}

bool is_replacement_name(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix))
        return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// Closes a second descriptor of a replacement file, whose lock outlives the first one's close.
struct HeldLock {
    int fd;
    ~HeldLock() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

std::expected<ReplacementFile, std::string> create_replacement(
    FileOps& ops, const std::filesystem::path& target) {
    const auto dir = directory_of(target);
    std::string temp = (dir / (replacement_prefix(target) + "XXXXXX")).string();
    int fd = -1;
    if (int err = ops.create_temp(temp, fd))
        return std::unexpected(failure("creating a file in", dir, err));
    // Where locks are not supported the file is unmarked, and only a cleanup could take it.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return ReplacementFile{temp, fd};
}

void remove_leftover_replacements(FileOps& ops, const std::filesystem::path& target) {
    const std::string prefix = replacement_prefix(target);
    std::vector<std::filesystem::path> candidates;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory_of(target), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_replacement_name(it->path().filename().string(), prefix))
            candidates.push_back(it->path());
    }
    for (const auto& path : candidates) {
        // Not a link, not a device or pipe to wait on: the file itself, or nothing.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
        if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ops.remove(path);
        ::close(fd);
    }
}

std::expected<void, std::string> replace_with(FileOps& ops, const std::filesystem::path& target,
                                              ReplacementFile file) {
    const auto dir = directory_of(target);
    // The lock stays until the file is in place, after its own descriptor is closed.
    const HeldLock held{::fcntl(file.fd, F_DUPFD_CLOEXEC, 0)};
    auto discard = [&](std::string message) -> std::expected<void, std::string> {
        ops.remove(file.path);
        return std::unexpected(std::move(message));
    };

    mode_t mode = 0;
    int err = ops.mode_of(target, mode);
    std::string step = "reading the mode of " + target.string();
    if (!err) {
        err = ops.set_mode(file.fd, mode);
        step = "setting the mode of " + file.path.string();
    }
    if (!err) {
        err = ops.sync(file.fd);
        step = "syncing " + file.path.string();
    }
    int close_err = ops.close(file.fd);
    if (!err && close_err) {
        err = close_err;
        step = "closing " + file.path.string();
    }
    if (err)
        return discard(step + " failed: " + std::strerror(err));

    // A backup left by an install that died is a second name of an old file, never the only one:
    // the target exists, as its mode was just read.
    const std::filesystem::path backup = target.string() + ".bak";
    ops.remove(backup);
    if (int e = ops.link(target, backup))
        return discard(failure("keeping the installed file as", backup, e));
    auto drop_backup = [&](std::string message) -> std::expected<void, std::string> {
        ops.remove(backup);
        return discard(std::move(message));
    };
    if (int e = ops.rename(file.path, target))
        return drop_backup(failure("moving the new file to", target, e));
    if (int e = ops.sync_directory(dir)) {
        // The rename may not be durable; put the old file back rather than guess. This rename
        // is one step too, so the path still holds a whole file.
        std::string message = failure("syncing the directory", dir, e);
        if (int r = ops.rename(backup, target)) {
            message += "; restoring the backup failed too (" + std::string(std::strerror(r)) +
                       "), the old file is at " + backup.string();
            return std::unexpected(std::move(message));
        }
        return std::unexpected(std::move(message));
    }
    // The new file is in place; a backup that cannot be removed only takes space.
    ops.remove(backup);
    return {};
}

std::expected<void, std::string> replace_file(FileOps& ops, const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content) {
    auto file = create_replacement(ops, target);
    if (!file)
        return std::unexpected(file.error());
    if (int err = ops.write_all(file->fd, content)) {
        ops.close(file->fd);
        ops.remove(file->path);
        return std::unexpected(failure("writing", file->path, err));
    }
    return replace_with(ops, target, std::move(*file));
}

}  // namespace shell::updater
