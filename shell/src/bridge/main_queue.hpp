#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace shell {

// Jobs handed to the main loop from any thread, run there in the order they were posted.
class MainQueue {
public:
    void post(std::function<void()> job);

private:
    static int drain(void* self);
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    bool m_scheduled = false;
};

}  // namespace shell
