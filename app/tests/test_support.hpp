#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "app_services.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "file_system.hpp"

namespace selkwarden::testing {

// A fresh directory under the system's temporary directory, removed with its content.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The permission bits of `path` (0 when it cannot be read).
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The real file system, except for the calls told to fail.
class FailingFileSystem : public PosixFileSystem {
public:
    enum class Call {
        Open,
        Create,
        Write,
        Fsync,
        Fchmod,
        Chmod,
        Close,
        Rename,
        OpenDirectory,
        FsyncDirectory,
        Mkdir
    };

    // The next use of `call` (and every later one) fails with `error_number`.
    void fail(Call call, int error_number) { failures_[call] = error_number; }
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

    int open(const char* path, int flags, mode_t mode) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    int fsync(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int chmod(const char* path, mode_t mode) override;
    int close(int fd) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int mkdir(const char* path, mode_t mode) override;

private:
    bool fails(Call call);
    bool is_directory(int fd);
    bool refused_open(const char* path, int flags);
    bool refused_name_change(const char* path);

    std::map<Call, int> failures_;
    std::optional<std::size_t> write_limit_;
    bool enforce_modes_ = false;
};

// The text of a vault file whose key derivation is cheap, holding no entries.
std::string cheap_vault_text(std::string_view password);

// An application without a window: its data directory in a temporary directory, a clock
// that stands still until moved, a file system that tests can make fail.
class TestApp {
public:
    static constexpr std::string_view kPassword = "correct horse";

    TestApp();

    // A call as the page makes it: a name and the JSON text of its arguments.
    CommandAnswer call(std::string_view name, std::string_view arguments = "{}");
    CommandAnswer call_with_bytes(std::string_view name);

    // Puts a cheap vault file in place and unlocks it with kPassword.
    void open_cheap_vault();

    std::filesystem::path data_directory() const { return directory_.path() / "data"; }
    std::filesystem::path vault_file() const { return data_directory() / "vault.kelvra"; }
    std::string read_vault_file() const;
    std::uint64_t file_revision() const;

    void set_time(std::uint64_t now) { now_ = now; }

    FailingFileSystem files;
    AppState state;
    AppServices app;

private:
    TemporaryDirectory directory_;
    std::atomic<std::uint64_t> now_{1'700'000'000};
};

}  // namespace selkwarden::testing
