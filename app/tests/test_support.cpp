#include "test_support.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "selkwarden_core/vault.hpp"

namespace selkwarden::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "selkwarden-test-XXXXXX");
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

bool FailingFileSystem::fails(Call call) {
    auto found = failures_.find(call);
    if (found == failures_.end())
        return false;
    errno = found->second;
    return true;
}

bool FailingFileSystem::is_directory(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

bool lacks_owner_bits(const std::filesystem::path& path, mode_t bits) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & bits) != bits;
}

std::filesystem::path directory_of(const char* path) {
    auto parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

bool FailingFileSystem::refused_open(const char* path, int flags) {
    if (!enforce_modes_)
        return false;
    struct stat info {};
    bool refused = false;
    if (::stat(path, &info) == 0) {
        const int access = flags & O_ACCMODE;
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
    if (!enforce_modes_ || !lacks_owner_bits(directory_of(path), S_IWUSR | S_IXUSR))
        return false;
    errno = EACCES;
    return true;
}

int FailingFileSystem::open(const char* path, int flags, mode_t mode) {
    Call call = (flags & O_DIRECTORY) ? Call::OpenDirectory
                : (flags & O_CREAT)   ? Call::Create
                                      : Call::Open;
    if (fails(call) || refused_open(path, flags))
        return -1;
    return PosixFileSystem::open(path, flags, mode);
}

ssize_t FailingFileSystem::write(int fd, const void* buffer, std::size_t count) {
    if (fails(Call::Write))
        return -1;
    if (write_limit_ && count > *write_limit_)
        count = *write_limit_;
    return PosixFileSystem::write(fd, buffer, count);
}

int FailingFileSystem::fsync(int fd) {
    if (fails(is_directory(fd) ? Call::FsyncDirectory : Call::Fsync))
        return -1;
    return PosixFileSystem::fsync(fd);
}

int FailingFileSystem::fchmod(int fd, mode_t mode) {
    if (fails(Call::Fchmod))
        return -1;
    return PosixFileSystem::fchmod(fd, mode);
}

int FailingFileSystem::chmod(const char* path, mode_t mode) {
    if (fails(Call::Chmod))
        return -1;
    return PosixFileSystem::chmod(path, mode);
}

int FailingFileSystem::close(int fd) {
    if (fails(Call::Close)) {
        PosixFileSystem::close(fd);  // the descriptor is gone even when close reports an error
        return -1;
    }
    return PosixFileSystem::close(fd);
}

int FailingFileSystem::rename(const char* from, const char* to) {
    if (fails(Call::Rename) || refused_name_change(from) || refused_name_change(to))
        return -1;
    return PosixFileSystem::rename(from, to);
}

int FailingFileSystem::unlink(const char* path) {
    if (refused_name_change(path))
        return -1;
    return PosixFileSystem::unlink(path);
}

int FailingFileSystem::mkdir(const char* path, mode_t mode) {
    struct stat info {};
    if (fails(Call::Mkdir) || (::stat(path, &info) != 0 && refused_name_change(path)))
        return -1;
    return PosixFileSystem::mkdir(path, mode);
}

std::string cheap_vault_text(std::string_view password) {
    auto vault =
        selkwarden_core::vault::Vault::create(password, {.m_cost = 8, .t_cost = 1, .p_cost = 1});
    if (!vault)
        throw std::runtime_error(vault.error().display_text());
    auto text = vault->serialize();
    if (!text)
        throw std::runtime_error(text.error().display_text());
    return *text;
}

TestApp::TestApp()
    : app(
          [this]() -> std::expected<std::filesystem::path, std::string> {
              return data_directory();
          },
          [this] { return now_.load(); }, files) {}

CommandAnswer TestApp::call(std::string_view name, std::string_view arguments) {
    return call_command(
        app, state,
        shell::Invocation{std::string(name), std::string(arguments), shell::Payload::Json});
}

CommandAnswer TestApp::call_with_bytes(std::string_view name) {
    return call_command(app, state,
                        shell::Invocation{std::string(name), "\x01\x02", shell::Payload::Bytes});
}

void TestApp::open_cheap_vault() {
    std::filesystem::create_directories(data_directory());
    std::ofstream(vault_file(), std::ios::binary) << cheap_vault_text(kPassword);
    auto unlocked = call("unlock_vault", R"({"masterPassword":"correct horse"})");
    if (!unlocked)
        throw std::runtime_error(unlocked.error());
}

std::string TestApp::read_vault_file() const {
    std::ifstream in(vault_file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::uint64_t TestApp::file_revision() const {
    return nlohmann::json::parse(read_vault_file()).at("revision").get<std::uint64_t>();
}

}  // namespace selkwarden::testing
