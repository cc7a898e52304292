#include "shell/task_runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <new>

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

// A lane full of tasks that hang (adb that never answers) holds back its own later tasks only.
TEST(TaskRuntime, AFullLaneHoldsBackOnlyItsOwnTasks)
{
    constexpr int cap = 4;
    shell::TaskRuntime runtime(cap);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started = 0;
    std::atomic<int> finished = 0;
    for (int i = 0; i < cap + 1; ++i) {
        runtime.spawn([&, released] {
            ++started;
            released.wait();
            ++finished;
        }, "list_devices");
    }
    while (started < cap) std::this_thread::yield();

    std::promise<void> stopped;
    runtime.spawn([&] { stopped.set_value(); }, "stop_session");
    EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(started, cap) << "the fifth listing waits for room in its own lane";

    release.set_value();
    while (finished < cap + 1) std::this_thread::yield();
}

// The last owner of the runtime can be a task's capture, so the runtime is destroyed on its own worker.
TEST(TaskRuntime, MayBeDestroyedOnItsOwnWorker)
{
    auto runtime = std::make_shared<shell::TaskRuntime>();
    std::weak_ptr<shell::TaskRuntime> watch = runtime;
    std::promise<void> ran;
    auto task_ran = ran.get_future();
    runtime->spawn([keep = runtime, &ran] { ran.set_value(); });
    runtime.reset();
    ASSERT_EQ(task_ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(watch.expired());
    // The detached worker finds its state and ends; a worker joining itself would have ended the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// An exception that leaves a task (running out of memory, say) ends that task only: its objects are
// destroyed as on any return, and the runtime goes on running the lane's next task.
TEST(TaskRuntime, AnExceptionEndsOnlyItsTask)
{
    shell::TaskRuntime runtime(1);
    struct Marker {
        std::promise<void>& destroyed;
        ~Marker() { destroyed.set_value(); }
    };
    std::promise<void> destroyed;
    std::promise<void> next_ran;
    runtime.spawn([marker = std::make_shared<Marker>(destroyed)] { throw std::bad_alloc(); }, "lane");
    runtime.spawn([&] { next_ran.set_value(); }, "lane");
    EXPECT_EQ(destroyed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(next_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
