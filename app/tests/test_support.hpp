#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "app_services.hpp"
#include "app_state.hpp"
#include "command_table.hpp"
#include "failing_file_system.hpp"
#include "temporary_directory.hpp"

namespace selkwarden::testing {

using selkwarden_files::testing::FailingFileSystem;
using selkwarden_files::testing::TemporaryDirectory;

// The permission bits of `path` (0 when it cannot be read).
inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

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
