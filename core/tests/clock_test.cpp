/*
 * Tests the clock helpers. unix_seconds must drop fractions of a second and return zero for any
 * time before the epoch. now_unix must fall between two readings of the system clock taken around
 * it.
 */
#include <gtest/gtest.h>

#include "selkwarden_core/clock.hpp"

namespace selkwarden_core::vault {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using time_point = std::chrono::system_clock::time_point;

TEST(UnixSeconds, WholeSecondsSinceEpochAndZeroBefore) {
    struct Case {
        time_point at;
        std::uint64_t expected;
    };
    const time_point epoch{};
    const Case cases[] = {
        {epoch, 0},
        {epoch + milliseconds(1999), 1},  // fraction dropped, not rounded
        {epoch + seconds(1700000000) + milliseconds(999), 1700000000},
        {epoch - milliseconds(500), 0},
        {epoch - seconds(86400 * 365), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unix_seconds(c.at), c.expected) << c.at.time_since_epoch().count();
}

TEST(NowUnix, FollowsTheSystemClock) {
    const auto system_seconds = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // Readings taken before and after bound now_unix even if a second boundary passes between the
    // calls.
    const auto before = system_seconds();
    const auto now = now_unix();
    const auto after = system_seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace selkwarden_core::vault
