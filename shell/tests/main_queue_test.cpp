#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "main_queue.hpp"

// Events of an update and the command's answer are posted one after another from a worker; the
// page must see them in that order, also while other threads post too.
TEST(MainQueue, RunsJobsOnTheLoopThreadInTheOrderEachThreadPostedThem) {
    shell::MainQueue queue;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto loop_thread = std::this_thread::get_id();
    constexpr int kThreads = 4, kJobs = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int finished = 0;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                queue.post([&, t, i] {
                    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                    seen[t].push_back(i);
                    if (i == kJobs - 1 && ++finished == kThreads)
                        g_main_loop_quit(loop);
                });
            }
        });
    }
    g_main_loop_run(loop);
    for (auto& p : posters)
        p.join();
    g_main_loop_unref(loop);

    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(kJobs));
        for (int i = 0; i < kJobs; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}
