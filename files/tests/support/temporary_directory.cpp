/*
 * Creates a uniquely named directory under the system temporary directory with mkdtemp, and on
 * destruction restores owner permissions and then removes the whole tree, ignoring errors.
 */
#include "temporary_directory.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace selkwarden_files::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "selkwarden-test-XXXXXX");
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    // Owner permissions come back first so that remove_all can enter and empty directories a test
    // made unreadable or unwritable.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace selkwarden_files::testing
