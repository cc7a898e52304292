#pragma once
// The task runtime of the page's asynchronous commands. Tasks block their worker while they wait for adb,
// sleep or wait on a socket, so the pool adds a worker whenever a task arrives and none is idle (up to a
// generous cap); workers idle for a while leave again.
//
// Threads: the workers. Each blocks on the queue's condition variable, runs one task at a time and stops
// when the runtime is destroyed (request stop, notify, join — in the destructor).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace shell {

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t max_workers = 64);
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();

    // Any thread. Never blocks; the task runs as soon as a worker is free.
    void spawn(std::move_only_function<void()> task);

private:
    void work(std::stop_token stop);
    void reap_finished();

    const std::size_t m_max_workers;
    std::mutex m_mutex;
    std::condition_variable_any m_wakeup;
    // guarded by m_mutex
    std::deque<std::move_only_function<void()>> m_queue;
    std::list<std::jthread> m_workers;
    std::list<std::thread::id> m_finished;  // workers that left and wait to be joined
    std::size_t m_idle = 0;
};

}  // namespace shell
