#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>

#include "selkwarden_files/file_system.hpp"

namespace selkwarden_files::testing {

// The real file system, except for the calls told to fail: for the tests of everything that
// reaches files through the seam.
class FailingFileSystem : public PosixFileSystem {
public:
    enum class Call {
        Open,
        Create,  // an open that may create the file, and mkostemp
        Read,
        Write,
        Fsync,
        Fchmod,
        Chmod,
        Close,
        Link,
        Rename,
        Unlink,
        Stat,
        Lstat,
        Readlink,
        Flock,
        OpenDirectory,
        FsyncDirectory,
        Mkdir
    };

    // The next use of `call` and every later one fail with `error_number`.
    void fail(Call call, int error_number) { failures_[call] = {error_number, 1, false}; }
    // Only the `nth` use of `call` from now on (1: the next one) fails with `error_number`.
    void fail_nth(Call call, int nth, int error_number) {
        failures_[call] = {error_number, nth, true};
    }
    // Writes take at most this many bytes at a time, as a busy pipe or a signal can cause.
    void limit_writes_to(std::size_t bytes) { write_limit_ = bytes; }
    void heal() {
        failures_.clear();
        write_limit_.reset();
    }
    // The owner's permission bits bind as they bind an ordinary user, also when the tests run
    // as root: opening a file needs its read or write bit, and adding or removing a name needs
    // the directory's write bit.
    void enforce_owner_modes() { enforce_modes_ = true; }
    // Called before every call (`done` false) and after it (true), to see the order of the
    // calls or to look at the files between any two of them, where a crash could come.
    void watch(std::function<void(Call call, bool done)> look) { look_ = std::move(look); }

    int open(const char* path, int flags, mode_t mode) override;
    int mkostemp(char* path_template, int flags) override;
    ssize_t read(int fd, void* buffer, std::size_t count) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    int fsync(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int chmod(const char* path, mode_t mode) override;
    int close(int fd) override;
    int link(const char* existing, const char* added) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;
    int stat(const char* path, struct stat* info) override;
    int lstat(const char* path, struct stat* info) override;
    ssize_t readlink(const char* path, char* buffer, std::size_t size) override;
    int flock(int fd, int operation) override;

private:
    struct Failure {
        int error_number;
        int nth;
        bool only_once;
        int uses = 0;
    };

    // The real call, unless `call` is told to fail now or `refused` says no (and sets errno).
    template <typename Real, typename Refused>
    auto through(Call call, Real real, Refused refused) -> decltype(real());
    template <typename Real>
    auto through(Call call, Real real) -> decltype(real()) {
        return through(call, real, [] { return false; });
    }
    bool fails(Call call);
    bool refused_open(const char* path, int flags);
    bool refused_name_change(const char* path);

    std::map<Call, Failure> failures_;
    std::optional<std::size_t> write_limit_;
    bool enforce_modes_ = false;
    std::function<void(Call, bool)> look_;
};

}  // namespace selkwarden_files::testing
