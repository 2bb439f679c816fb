#include "file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

std::expected<void, std::string> replace_file(FileOps& ops, const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content) {
    mode_t mode = 0;
    if (int err = ops.mode_of(target, mode))
        return std::unexpected(failure("reading the mode of", target, err));

    const auto dir =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = -1;
    if (int err = ops.create_temp(temp, fd))
        return std::unexpected(failure("creating a file in", dir, err));

    auto discard_temp = [&](std::string message) -> std::expected<void, std::string> {
        ops.remove(temp);
        return std::unexpected(std::move(message));
    };
    int err = ops.write_all(fd, content);
    const char* step = "writing";
    if (!err) {
        err = ops.set_mode(fd, mode);
        step = "setting the mode of";
    }
    if (!err) {
        err = ops.sync(fd);
        step = "syncing";
    }
    int close_err = ops.close(fd);
    if (!err && close_err) {
        err = close_err;
        step = "closing";
    }
    if (err)
        return discard_temp(failure(step, temp, err));

    const std::filesystem::path backup = target.string() + ".bak";
    if (int e = ops.rename(target, backup))
        return discard_temp(failure("moving the installed file to", backup, e));

    auto restore = [&](std::string message) -> std::expected<void, std::string> {
        if (int e = ops.rename(backup, target))
            message += "; restoring the backup failed too (" + std::string(std::strerror(e)) +
                       "), the old file is at " + backup.string();
        return discard_temp(std::move(message));
    };
    if (int e = ops.rename(temp, target))
        return restore(failure("moving the new file to", target, e));
    if (int e = ops.sync_directory(dir)) {
        // The rename may not be durable; put the old file back rather than guess.
        return restore(failure("syncing the directory", dir, e));
    }
    // The new file is in place; a backup that cannot be removed only takes space.
    ops.remove(backup);
    return {};
}

}  // namespace shell::updater
