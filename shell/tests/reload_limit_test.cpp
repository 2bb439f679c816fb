#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "reload_limit.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Asks the limit at each of the given seconds after an arbitrary start and notes its answers.
std::vector<bool> answers_at(const std::vector<double>& seconds) {
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    ReloadLimit limit(3, 60s, [&] { return now; });
    std::vector<bool> answers;
    for (double s : seconds) {
        now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
        answers.push_back(limit.allow());
    }
    return answers;
}

TEST(ReloadLimit, AllowsThreeReloadsInAnySixtySeconds) {
    struct Case {
        const char* what;
        std::vector<double> seconds;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {"three at once pass, the fourth is refused", {0, 0, 0, 0}, {true, true, true, false}},
        {"the fourth within the minute of the first", {0, 10, 20, 59.9}, {true, true, true, false}},
        {"the first ages out after sixty seconds",
         {0, 10, 20, 60, 61},
         {true, true, true, true, false}},
        {"a refusal does not count as a reload",
         {0, 1, 2, 3, 4, 60},
         {true, true, true, false, false, true}},
        {"far apart, every one passes", {0, 100, 200, 300, 400}, {true, true, true, true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answers_at(c.seconds), c.expected) << c.what;
}

}  // namespace
}  // namespace shell
