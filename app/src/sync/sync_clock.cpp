/*
 * Converts the wall clock to signed seconds and derives token expiry, saturating instead of
 * wrapping on overflow.
 */
#include "sync_clock.hpp"

#include <limits>

namespace selkwarden::sync {
namespace {

constexpr std::int64_t kMargin = 30;
constexpr std::int64_t kAssumedLifetime = 600;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

std::int64_t now(const WallClock& clock) {
    const std::uint64_t seconds = clock();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(seconds > kMax ? kMax : seconds);
}

// For example, received_at 1000 with expires_in 3600 gives 4570, while expires_in 0 or less gives
// 1000 + 570 = 1570.
std::int64_t expires_at(std::int64_t received_at, std::int64_t expires_in) {
    // A service's huge lifetime must not wrap the expiry into the past.
    if (expires_in > 0)
        return saturating_add(received_at, expires_in - kMargin);
    return saturating_add(received_at, kAssumedLifetime - kMargin);
}

}  // namespace selkwarden::sync
