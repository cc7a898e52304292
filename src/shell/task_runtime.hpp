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
// when the runtime is destroyed (request stop, notify, join — in the destructor). A destructor that runs
// on one of the workers (its task held the runtime's last owner) detaches that worker instead, which then
// ends as soon as its task has returned.

#include <cstddef>
#include <functional>
#include <memory>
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
    // Everything the workers touch. Each worker holds a reference too, so a worker whose task let go of
    // the runtime's last owner (the runtime destroyed on that very worker) still finds it when it returns.
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace shell
