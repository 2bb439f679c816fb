#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace selkwarden_core::vault {

// Whole seconds since the Unix epoch at `at`, fraction dropped; 0 when `at` lies before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point at);

// The system's wall clock by that rule.
std::uint64_t now_unix();

// The application's wall clock of whole seconds, injected where the time is read: now_unix in
// the running program, a clock that tests move.
using WallClock = std::function<std::uint64_t()>;

}  // namespace selkwarden_core::vault
