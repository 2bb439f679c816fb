#pragma once

#include <cstddef>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace selkwarden_files {

// The system calls that read and write files, one virtual per call with the call's own
// contract (-1 and errno on failure), so that tests can fail any one of them. The stores of the
// application and the updater of the shell reach their files only through it.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const char* path, int flags, mode_t mode) = 0;
    // Creates a new file from `path_template`, whose last six characters "XXXXXX" it replaces
    // with the name it picked.
    virtual int mkostemp(char* path_template, int flags) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) = 0;
    virtual int fsync(int fd) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int chmod(const char* path, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual int link(const char* existing, const char* added) = 0;
    virtual int rename(const char* from, const char* to) = 0;
    virtual int unlink(const char* path) = 0;
    virtual int mkdir(const char* path, mode_t mode) = 0;
    virtual int stat(const char* path, struct stat* info) = 0;
    virtual int lstat(const char* path, struct stat* info) = 0;
    virtual ssize_t readlink(const char* path, char* buffer, std::size_t size) = 0;
    virtual int flock(int fd, int operation) = 0;
};

// The real calls.
class PosixFileSystem : public FileSystem {
public:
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

    static PosixFileSystem& instance();
};

// The system's own text for an errno value, as the page shows it ("No such file or directory").
std::string system_error_text(int error_number);

}  // namespace selkwarden_files
