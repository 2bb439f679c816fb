/*
 * Gives the vault a replaceable wall clock: now_unix reads whichever clock is installed, and
 * ScopedClock swaps one in for its lifetime and puts the previous one back, so nested scopes must
 * end in reverse order.
 */
#include "selkwarden_core/clock.hpp"

#include <utility>

namespace selkwarden_core::vault {

namespace {

WallClock& current_clock() {
    static WallClock clock = [] { return std::chrono::system_clock::now(); };
    return clock;
}

}  // namespace

std::uint64_t now_unix() {
    const auto since_epoch = current_clock()().time_since_epoch();
    // A time before the epoch reads as zero.
    if (since_epoch.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

ScopedClock::ScopedClock(WallClock clock) : previous_(std::exchange(current_clock(), clock)) {}

ScopedClock::~ScopedClock() {
    current_clock() = std::move(previous_);
}

}  // namespace selkwarden_core::vault
