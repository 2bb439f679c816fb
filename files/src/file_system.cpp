/*
 * Gives the FileSystem interface its real implementation: each method passes its arguments
 * straight to the system call of the same name and returns its result unchanged, so -1 and errno
 * keep their usual meaning. system_error_text turns an errno value into the system's message, and
 * instance hands out one shared object.
 */
#include "selkwarden_files/file_system.hpp"

#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace selkwarden_files {

int PosixFileSystem::open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int PosixFileSystem::mkostemp(char* path_template, int flags) {
    return ::mkostemp(path_template, flags);
}
ssize_t PosixFileSystem::read(int fd, void* buffer, std::size_t count) {
    return ::read(fd, buffer, count);
}
ssize_t PosixFileSystem::write(int fd, const void* buffer, std::size_t count) {
    return ::write(fd, buffer, count);
}
int PosixFileSystem::fsync(int fd) {
    return ::fsync(fd);
}
int PosixFileSystem::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int PosixFileSystem::chmod(const char* path, mode_t mode) {
    return ::chmod(path, mode);
}
int PosixFileSystem::close(int fd) {
    return ::close(fd);
}
int PosixFileSystem::link(const char* existing, const char* added) {
    return ::link(existing, added);
}
int PosixFileSystem::rename(const char* from, const char* to) {
    // std::rename from <cstdio>; on POSIX it has the same -1 and errno contract as the other
    // calls.
    return std::rename(from, to);
}
int PosixFileSystem::flock(int fd, int operation) {
    return ::flock(fd, operation);
}

int PosixFileSystem::unlink(const char* path) {
    return ::unlink(path);
}
int PosixFileSystem::mkdir(const char* path, mode_t mode) {
    return ::mkdir(path, mode);
}
int PosixFileSystem::stat(const char* path, struct stat* info) {
    return ::stat(path, info);
}
int PosixFileSystem::lstat(const char* path, struct stat* info) {
    return ::lstat(path, info);
}
ssize_t PosixFileSystem::readlink(const char* path, char* buffer, std::size_t size) {
    return ::readlink(path, buffer, size);
}

std::string system_error_text(int error_number) {
    // system_category gives the operating system's text for the errno value.
    return std::system_category().message(error_number);
}

PosixFileSystem& PosixFileSystem::instance() {
    // A function-local static, so it is built once on first use, and that first use is safe across
    // threads.
    static PosixFileSystem files;
    return files;
}

}  // namespace selkwarden_files
