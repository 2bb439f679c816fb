#pragma once

#include "selkwarden_files/file_system.hpp"

namespace selkwarden {

// The application reaches its files through the seam beneath it: each store takes the
// FileSystem it is handed, the real one or a test's, and its errors carry the system's text.
using selkwarden_files::FileSystem;
using selkwarden_files::PosixFileSystem;
using selkwarden_files::system_error_text;

}  // namespace selkwarden
