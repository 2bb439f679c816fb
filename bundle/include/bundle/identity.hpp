#pragma once

#include <string_view>

namespace bundle {

// The application identifier: the per-application data directory is named after it, so the
// vault file and the session file move with it.
inline constexpr std::string_view kApplicationIdentifier = "com.tovimbraworks.selkwarden";
inline constexpr std::string_view kProductName = "Selkwarden";
inline constexpr std::string_view kVersion = "0.2.0";

}  // namespace bundle
