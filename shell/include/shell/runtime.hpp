#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>

// The async run time: a fixed pool of workers for tasks, and a pool that grows on demand for
// work that blocks (network, key derivation). A task or work item that fails as a whole (it
// throws) is reported with the run time's own failed-task text.

namespace shell {

// "task 3 failed: <what()>"
std::string failed_task_text(std::uint64_t task_id, std::string_view failure);

class Runtime {
public:
    explicit Runtime(std::size_t workers = 0, std::size_t max_blocking_threads = 64);
    ~Runtime();  // stops taking work; threads still busy finish on their own
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs task on a worker. If it throws, on_failure (when given) receives the failed-task text.
    void spawn(std::function<void()> task, std::function<void(const std::string&)> on_failure = {});

    // Runs work on the blocking pool; join() waits for its value or the failed-task text.
    template <typename T>
    class Blocking {
    public:
        std::expected<T, std::string> join() {
            try {
                auto result = m_future.get();
                if (!result)
                    return std::unexpected(failed_task_text(m_id, result.error()));
                return result;
            } catch (const std::future_error&) {
                return std::unexpected(
                    failed_task_text(m_id, "the run time stopped before it ran"));
            }
        }

    private:
        friend class Runtime;
        Blocking(std::uint64_t id, std::future<std::expected<T, std::string>> f)
            : m_id(id), m_future(std::move(f)) {}
        std::uint64_t m_id;
        std::future<std::expected<T, std::string>> m_future;
    };

    template <typename F>
    auto spawn_blocking(F work) -> Blocking<std::invoke_result_t<F>> {
        using T = std::invoke_result_t<F>;
        using Result = std::expected<T, std::string>;
        // A failure becomes its text on the worker: no exception object is shared with the
        // joining thread, whose reading of it would race with the worker dropping the task.
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [work = std::move(work)]() mutable -> Result {
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        return {};
                    } else {
                        return work();
                    }
                } catch (const std::exception& e) {
                    return std::unexpected(std::string(e.what()));
                } catch (...) {
                    return std::unexpected(std::string("unknown failure"));
                }
            });
        auto future = task->get_future();
        auto id = post_blocking([task] { (*task)(); });
        return Blocking<T>(id, std::move(future));
    }

    std::size_t worker_count() const;

private:
    std::uint64_t post_blocking(std::function<void()> job);
    struct Pools;
    std::shared_ptr<Pools> m_pools;
};

}  // namespace shell
