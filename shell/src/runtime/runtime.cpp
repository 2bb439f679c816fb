/*
 * Runs tasks on two pools. A fixed set of detached workers serves the task queue, and a blocking
 * queue gets threads on demand up to a cap. spawn wraps each task so that an exception becomes its
 * failure callback's call with a numbered text. Each thread holds its queue by shared_ptr, so the
 * destructor only stops the queues.
 */
#include "shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {

// For example, task 7 failing with "boom" gives "task 7 failed: boom".
std::string failed_task_text(std::uint64_t task_id, std::string_view failure) {
    std::string text = "task ";
    text += std::to_string(task_id);
    text += " failed: ";
    text += failure;
    return text;
}

namespace {

// m_idle counts the threads waiting inside take.
class JobQueue {
public:
    // Blocks until a job arrives or the queue stops; an empty function means "stop".
    std::function<void()> take() {
        std::unique_lock lock(m_mutex);
        ++m_idle;
        m_wake.wait(lock, [&] { return m_stopped || !m_jobs.empty(); });
        --m_idle;
        if (m_stopped)
            return {};
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return job;
    }

    // Returns true when no thread is idle to take the job.
    bool put(std::function<void()> job) {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // For example, with one idle thread and two queued jobs this is true, and post_blocking
        // starts a thread if the cap allows.
        bool needs_thread = m_idle < m_jobs.size();
        m_wake.notify_one();
        return needs_thread;
    }

    void stop() {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        // Jobs not yet taken are dropped, and each waiting thread gets the empty function and
        // leaves serve.
        m_jobs.clear();
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::size_t m_idle = 0;
    bool m_stopped = false;
};

void serve(const std::shared_ptr<JobQueue>& queue) {
    while (auto job = queue->take())
        job();
}

}  // namespace

struct Runtime::Pools {
    std::shared_ptr<JobQueue> tasks = std::make_shared<JobQueue>();
    std::shared_ptr<JobQueue> blocking = std::make_shared<JobQueue>();
    std::atomic<std::uint64_t> next_id{1};
    std::size_t workers = 0;
    std::size_t max_blocking = 0;
    std::mutex blocking_mutex;
    std::size_t blocking_threads = 0;
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads)
    : m_pools(std::make_shared<Pools>()) {
    if (workers == 0)
        workers = std::max(2u, std::thread::hardware_concurrency());
    m_pools->workers = workers;
    m_pools->max_blocking = std::max<std::size_t>(1, max_blocking_threads);
    for (std::size_t i = 0; i < workers; ++i)
        std::thread([q = m_pools->tasks] { serve(q); }).detach();
}

// Threads hold their queue alive; a stopped queue sends each of them home after its current job.
Runtime::~Runtime() {
    m_pools->tasks->stop();
    m_pools->blocking->stop();
}

std::size_t Runtime::worker_count() const {
    return m_pools->workers;
}

void Runtime::spawn(std::function<void()> task,
                    std::function<void(const std::string&)> on_failure) {
    // spawn and post_blocking draw their ids from one atomic counter.
    auto id = m_pools->next_id++;
    m_pools->tasks->put([id, task = std::move(task), on_failure = std::move(on_failure)] {
        std::string failure;
        try {
            task();
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        // Without a callback, a failure is dropped.
        if (on_failure)
            on_failure(failed_task_text(id, failure));
    });
}

std::uint64_t Runtime::post_blocking(std::function<void()> job) {
    auto id = m_pools->next_id++;
    bool needs_thread = m_pools->blocking->put(std::move(job));
    // blocking_threads never decreases. Once the cap is reached, new jobs wait for the existing
    // threads.
    if (needs_thread) {
        std::lock_guard lock(m_pools->blocking_mutex);
        if (m_pools->blocking_threads < m_pools->max_blocking) {
            ++m_pools->blocking_threads;
            std::thread([q = m_pools->blocking] { serve(q); }).detach();
        }
    }
    return id;
}

}  // namespace shell
