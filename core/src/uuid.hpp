#pragma once

#include <string>

#include "selkwarden_core/error.hpp"

namespace selkwarden_core::vault {

// A random version-4 UUID, 36 lower-case hyphenated characters; RandomUnavailable when the
// random source fails.
Result<std::string> new_uuid_v4();

}  // namespace selkwarden_core::vault
