#pragma once

#include <string_view>

namespace shell::updater {

// The manifest's key for packages that run on this machine.
#if defined(__x86_64__)
inline constexpr std::string_view platform_key = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view platform_key = "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif

}  // namespace shell::updater
