#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace shell {

// At most `count` reloads in any span of `span`; the clock is a parameter so tests can set it.
class ReloadLimit {
public:
    using Clock = std::chrono::steady_clock;

    ReloadLimit(std::size_t count, Clock::duration span,
                std::function<Clock::time_point()> now = Clock::now);

    // True, and counted, when one more reload fits now.
    bool allow();

private:
    std::size_t m_count;
    Clock::duration m_span;
    std::function<Clock::time_point()> m_now;
    std::deque<Clock::time_point> m_reloads;
};

}  // namespace shell
