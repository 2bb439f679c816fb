#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/runtime.hpp"

namespace {

// Waits for one value handed over from another thread.
template <typename T>
class Handoff {
public:
    void put(T v) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(v);
        m_cv.notify_all();
    }
    T take() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_value.has_value(); });
        return *m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<T> m_value;
};

}  // namespace

TEST(Runtime, TaskRunsOnAWorkerAndItsBlockingWorkReturnsAValue) {
    shell::Runtime runtime(2);
    Handoff<std::string> result;
    const auto caller = std::this_thread::get_id();
    runtime.spawn([&] {
        EXPECT_NE(std::this_thread::get_id(), caller);
        auto work = runtime.spawn_blocking([] { return std::string("done"); });
        auto value = work.join();
        result.put(value ? *value : value.error());
    });
    EXPECT_EQ(result.take(), "done");
}

TEST(Runtime, FailuresAnswerWithTheFailedTaskText) {
    shell::Runtime runtime(1);
    Handoff<std::string> failure;
    runtime.spawn([] { throw std::runtime_error("client set-up failed"); },
                  [&](const std::string& text) { failure.put(text); });
    auto text = failure.take();
    EXPECT_TRUE(text.starts_with("task ")) << text;
    EXPECT_TRUE(text.ends_with(" failed: client set-up failed")) << text;

    auto work = runtime.spawn_blocking([]() -> int { throw std::runtime_error("no client"); });
    auto joined = work.join();
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().ends_with(" failed: no client")) << joined.error();

    auto unit = runtime.spawn_blocking([] {});
    EXPECT_TRUE(unit.join());
}

TEST(Runtime, BlockingWorkDoesNotWaitForOtherBlockedWork) {
    shell::Runtime runtime(1, 4);
    Handoff<bool> release;
    auto blocked = runtime.spawn_blocking([&] { return release.take(); });
    // A second item must get a thread of its own while the first still blocks.
    auto second = runtime.spawn_blocking([] { return 7; });
    EXPECT_EQ(second.join().value_or(0), 7);
    release.put(true);
    EXPECT_TRUE(blocked.join().value_or(false));
}
