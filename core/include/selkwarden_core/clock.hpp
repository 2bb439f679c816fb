#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace selkwarden_core::vault {

// Whole seconds since the Unix epoch, fraction dropped; 0 when the clock stands before it.
std::uint64_t now_unix();

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Replaces the wall clock for the guard's lifetime, so tests can fix the time.
class ScopedClock {
public:
    explicit ScopedClock(WallClock clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    WallClock previous_;
};

}  // namespace selkwarden_core::vault
