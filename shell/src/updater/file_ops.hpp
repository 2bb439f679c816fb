#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell::updater {

// The file-system calls of an install, one virtual each so that tests can fail any step.
// Each returns 0 or an errno value.
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int mode_of(const std::filesystem::path& path, mode_t& mode);
    // Creates a new file from a mkstemp template, updating `path_template` to its name.
    virtual int create_temp(std::string& path_template, int& fd);
    virtual int write_all(int fd, std::span<const std::uint8_t> bytes);
    virtual int set_mode(int fd, mode_t mode);
    virtual int sync(int fd);
    virtual int close(int fd);
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual int remove(const std::filesystem::path& path);
    virtual int sync_directory(const std::filesystem::path& dir);
};

// Replaces `target` with `content`, keeping its mode: the new file is written and synced
// beside it, the old one is renamed to "<target>.bak", the new one renamed over the target,
// and the backup removed. On any failure the old file is back in place.
std::expected<void, std::string> replace_file(FileOps& ops, const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content);

}  // namespace shell::updater
