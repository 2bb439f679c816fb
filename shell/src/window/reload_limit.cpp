/*
 * A sliding-window limit: allow drops times at least a span old, then admits and records a reload
 * only while fewer than count remain.
 */
#include "reload_limit.hpp"

namespace shell {

ReloadLimit::ReloadLimit(std::size_t count, Clock::duration span,
                         std::function<Clock::time_point()> now)
    : m_count(count), m_span(span), m_now(std::move(now)) {}

bool ReloadLimit::allow() {
    const Clock::time_point now = m_now();
    while (!m_reloads.empty() && now - m_reloads.front() >= m_span)
        m_reloads.pop_front();
    if (m_reloads.size() >= m_count)
        return false;
    m_reloads.push_back(now);
    return true;
}

}  // namespace shell
