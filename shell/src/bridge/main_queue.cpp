/*
 * Posting appends under the mutex and schedules an idle drain only when none is pending; the drain
 * runs jobs one at a time until the queue is empty.
 */
#include "main_queue.hpp"

#include <glib.h>

namespace shell {

void MainQueue::post(std::function<void()> job) {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (!m_scheduled) {
        m_scheduled = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
    }
}

int MainQueue::drain(void* self) {
    auto* queue = static_cast<MainQueue*>(self);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(queue->m_mutex);
            if (queue->m_jobs.empty()) {
                queue->m_scheduled = false;
                return G_SOURCE_REMOVE;
            }
            job = std::move(queue->m_jobs.front());
            queue->m_jobs.pop_front();
        }
        // The job runs outside the lock, so it may post more jobs, which this same drain then
        // runs.
        job();
    }
}

}  // namespace shell
