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
    virtual int link(const std::filesystem::path& existing, const std::filesystem::path& added);
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
    virtual int remove(const std::filesystem::path& path);
    virtual int sync_directory(const std::filesystem::path& dir);
};

// A new file beside `target` that will replace it, open for writing (mode 0600 until then).
// Its descriptor holds a lock on it until it is in place, which marks it as in use.
struct ReplacementFile {
    std::filesystem::path path;
    int fd = -1;
};

std::expected<ReplacementFile, std::string> create_replacement(FileOps& ops,
                                                               const std::filesystem::path& target);

// Removes what earlier runs left beside `target` when they died before the rename: regular
// files named as create_replacement names them, owned by this user, held by no download.
// Nothing else is touched; a file that cannot be removed stays.
void remove_leftover_replacements(FileOps& ops, const std::filesystem::path& target);

// Puts the written `file` in place of `target`, keeping target's mode. The old file is kept
// as "<target>.bak" by a hard link while the new one is renamed over the target in one step,
// so the path always holds a whole file; on any failure the old file is in place and the
// replacement is removed. Closes the file's descriptor on every path.
std::expected<void, std::string> replace_with(FileOps& ops, const std::filesystem::path& target,
                                              ReplacementFile file);

// The two steps above with `content` written in between.
std::expected<void, std::string> replace_file(FileOps& ops, const std::filesystem::path& target,
                                              std::span<const std::uint8_t> content);

}  // namespace shell::updater
