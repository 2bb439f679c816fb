/*
 * Forwards each call to PosixFileSystem through one template, `through`, which calls the watcher
 * before and after. It runs the real call only when no failure is registered for that call kind
 * and the mode check does not refuse it. Registered failures are kept per call kind with a use
 * counter: `fail` makes every use fail from the next one on, and `fail_nth` makes a single one
 * fail. The mode check imitates owner permission bits by stat-ing the file or its parent directory
 * and answering EACCES. Write shortening and close's release of the descriptor are done around
 * `through`.
 */
#include "failing_file_system.hpp"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace selkwarden_files::testing {
namespace {

// Tells a directory fsync from a file fsync; if fstat fails the call counts as a file fsync.
bool is_directory(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

// True only when stat succeeds and at least one of `bits` is missing; a path that does not exist
// is not refused here, so the real call reports its own error.
bool lacks_owner_bits(const std::filesystem::path& path, mode_t bits) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & bits) != bits;
}

// A bare name such as "vault" gives ".", and "/a/b" gives "/a".
std::filesystem::path directory_of(const char* path) {
    auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

template <typename Real, typename Refused>
auto FailingFileSystem::through(Call call, Real real, Refused refused) -> decltype(real()) {
    // A look must not change what the call leaves in errno.
    auto look = [&](bool done) {
        if (!look_)
            return;
        const int error_number = errno;
        look_(call, done);
        errno = error_number;
    };
    look(false);
    // When a failure is registered, `refused` is never asked; either way the real call is skipped
    // and -1 is returned, with errno already set.
    decltype(real()) result = fails(call) || refused() ? -1 : real();
    look(true);
    return result;
}

bool FailingFileSystem::fails(Call call) {
    auto found = failures_.find(call);
    if (found == failures_.end())
        return false;
    Failure& failure = found->second;
    // Every use is counted, failed ones included: with fail_nth(call, 3, e) uses 1 and 2 pass, use
    // 3 fails, and use 4 on passes again; with `fail` (nth 1, not only once) every use fails.
    ++failure.uses;
    if (failure.uses < failure.nth || (failure.only_once && failure.uses > failure.nth))
        return false;
    errno = failure.error_number;
    return true;
}

bool FailingFileSystem::refused_open(const char* path, int flags) {
    if (!enforce_modes_)
        return false;
    struct stat info {};
    bool refused = false;
    if (::stat(path, &info) == 0) {
        const int access = flags & O_ACCMODE;
        // O_RDONLY needs the owner's read bit, O_WRONLY the write bit, and O_RDWR both.
        mode_t needed = access == O_RDONLY   ? S_IRUSR
                        : access == O_WRONLY ? S_IWUSR
                                             : S_IRUSR | S_IWUSR;
        refused = (info.st_mode & needed) != needed;
    } else if (flags & O_CREAT) {
        refused = lacks_owner_bits(directory_of(path), S_IWUSR | S_IXUSR);
    }
    if (refused)
        errno = EACCES;
    return refused;
}

bool FailingFileSystem::refused_name_change(const char* path) {
    // Adding or removing a name needs write and search bits on the directory that holds it.
    if (!enforce_modes_ || !lacks_owner_bits(directory_of(path), S_IWUSR | S_IXUSR))
        return false;
    errno = EACCES;
    return true;
}

int FailingFileSystem::open(const char* path, int flags, mode_t mode) {
    // O_DIRECTORY is checked first, so a directory open is never counted as Create.
    Call call = (flags & O_DIRECTORY) ? Call::OpenDirectory
                : (flags & O_CREAT)   ? Call::Create
                                      : Call::Open;
    return through(
        call, [&] { return PosixFileSystem::open(path, flags, mode); },
        [&] { return refused_open(path, flags); });
}

int FailingFileSystem::mkostemp(char* path_template, int flags) {
    return through(
        Call::Create, [&] { return PosixFileSystem::mkostemp(path_template, flags); },
        [&] { return refused_name_change(path_template); });
}

ssize_t FailingFileSystem::read(int fd, void* buffer, std::size_t count) {
    return through(Call::Read, [&] { return PosixFileSystem::read(fd, buffer, count); });
}

ssize_t FailingFileSystem::write(int fd, const void* buffer, std::size_t count) {
    // The cap shortens the request itself, so the caller sees a short count, as the real call
    // could return.
    if (write_limit_ && count > *write_limit_)
        count = *write_limit_;
    return through(Call::Write, [&] { return PosixFileSystem::write(fd, buffer, count); });
}

int FailingFileSystem::fsync(int fd) {
    return through(is_directory(fd) ? Call::FsyncDirectory : Call::Fsync,
                   [&] { return PosixFileSystem::fsync(fd); });
}

int FailingFileSystem::fchmod(int fd, mode_t mode) {
    return through(Call::Fchmod, [&] { return PosixFileSystem::fchmod(fd, mode); });
}

int FailingFileSystem::chmod(const char* path, mode_t mode) {
    return through(Call::Chmod, [&] { return PosixFileSystem::chmod(path, mode); });
}

int FailingFileSystem::close(int fd) {
    bool closed = false;
    int result = through(Call::Close, [&] {
        closed = true;
        return PosixFileSystem::close(fd);
    });
    // The descriptor is gone even when close reports an error.
    if (!closed) {
        const int error_number = errno;
        PosixFileSystem::close(fd);
        errno = error_number;
    }
    return result;
}

int FailingFileSystem::link(const char* existing, const char* added) {
    return through(
        Call::Link, [&] { return PosixFileSystem::link(existing, added); },
        [&] { return refused_name_change(added); });
}

int FailingFileSystem::rename(const char* from, const char* to) {
    return through(
        Call::Rename, [&] { return PosixFileSystem::rename(from, to); },
        [&] { return refused_name_change(from) || refused_name_change(to); });
}

int FailingFileSystem::unlink(const char* path) {
    return through(
        Call::Unlink, [&] { return PosixFileSystem::unlink(path); },
        [&] { return refused_name_change(path); });
}

int FailingFileSystem::mkdir(const char* path, mode_t mode) {
    return through(
        Call::Mkdir, [&] { return PosixFileSystem::mkdir(path, mode); },
        [&] {
            struct stat info {};
            // An existing path is not refused, so the real mkdir still reports it as existing.
            return ::stat(path, &info) != 0 && refused_name_change(path);
        });
}

int FailingFileSystem::stat(const char* path, struct stat* info) {
    return through(Call::Stat, [&] { return PosixFileSystem::stat(path, info); });
}

int FailingFileSystem::lstat(const char* path, struct stat* info) {
    return through(Call::Lstat, [&] { return PosixFileSystem::lstat(path, info); });
}

ssize_t FailingFileSystem::readlink(const char* path, char* buffer, std::size_t size) {
    return through(Call::Readlink, [&] { return PosixFileSystem::readlink(path, buffer, size); });
}

int FailingFileSystem::flock(int fd, int operation) {
    return through(Call::Flock, [&] { return PosixFileSystem::flock(fd, operation); });
}

}  // namespace selkwarden_files::testing
