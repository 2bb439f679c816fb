#pragma once

#include <filesystem>
#include <string>

namespace selkwarden_files::testing {

// A fresh directory under the system's temporary directory, removed with its content (also
// where a test took away its permissions).
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace selkwarden_files::testing
