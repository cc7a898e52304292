#pragma once
// The task runtime of the page's asynchronous commands. Tasks block their worker while they wait for adb,
// sleep or wait on a socket, so the pool adds a worker whenever a task may run and none is idle; workers
// idle for a while leave again.
//
// Tasks run in lanes, each with its own cap on the tasks it runs at once. Tasks of a full lane wait for
// one of its own to finish, never for another lane: a hung adb that blocks every task of one command
// holds back no other command.
//
// Threads: the workers. Each blocks on the queue's condition variable, runs one task at a time and stops
// when the runtime is destroyed (request stop, notify, join — in the destructor).

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace shell {

class TaskRuntime {
public:
    explicit TaskRuntime(std::size_t tasks_per_lane = 64);
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;
    ~TaskRuntime();

    // Any thread. Never blocks; the task runs as soon as a worker is free and its lane is not full.
    void spawn(std::move_only_function<void()> task, std::string_view lane = {});

private:
    struct Queued {
        std::string lane;
        std::move_only_function<void()> task;
    };

    void work(std::stop_token stop);
    void reap_finished();
    // The first queued task whose lane has room, or end(). Called with m_mutex held.
    std::deque<Queued>::iterator next_runnable();
    // How many queued tasks could start now. Called with m_mutex held.
    std::size_t runnable_count() const;

    const std::size_t m_tasks_per_lane;
    std::mutex m_mutex;
    std::condition_variable_any m_wakeup;
    // guarded by m_mutex
    std::deque<Queued> m_queue;
    std::map<std::string, std::size_t, std::less<>> m_running;  // tasks running, by lane; no zero entries
    std::list<std::jthread> m_workers;
    std::list<std::thread::id> m_finished;  // workers that left and wait to be joined
    std::size_t m_idle = 0;
};

}  // namespace shell
