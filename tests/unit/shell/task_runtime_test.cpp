#include "shell/task_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>

namespace {

// Command tasks block (adb, sockets); a runtime with a fixed pool would stall later ones behind them.
TEST(TaskRuntime, BlockingTasksDoNotHoldBackOthers)
{
    shell::TaskRuntime runtime;
    constexpr int tasks = 24;
    std::latch all_running(tasks);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> finished = 0;
    for (int i = 0; i < tasks; ++i) {
        runtime.spawn([&, released] {
            all_running.count_down();
            released.wait();
            ++finished;
        });
    }
    all_running.wait();  // would hang if any task waited for a free worker
    release.set_value();
    while (finished < tasks) std::this_thread::yield();
}

}  // namespace
