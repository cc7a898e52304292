#include "shell/task_runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <list>
#include <map>
#include <mutex>

namespace shell {

namespace {

constexpr auto idle_lifetime = std::chrono::seconds(30);

// An exception that leaves a task ends that task only, never the program: it is written to standard
// error, and the task's own objects are destroyed as usual (a call's responder that was not answered then
// rejects the call).
void run_guarded(std::move_only_function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a task ended with an exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "a task ended with an exception\n");
    }
}

}  // namespace

struct TaskRuntime::State {
    struct Queued {
        std::string lane;
        std::move_only_function<void()> task;
    };

    explicit State(std::size_t tasks_per_lane) : tasks_per_lane(tasks_per_lane) {}

    // The first queued task whose lane has room, or end(). Called with `mutex` held.
    std::deque<Queued>::iterator next_runnable()
    {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            auto lane = running.find(it->lane);
            if (lane == running.end() || lane->second < tasks_per_lane) return it;
        }
        return queue.end();
    }

    // How many queued tasks could start now. Called with `mutex` held.
    std::size_t runnable_count() const
    {
        std::map<std::string_view, std::size_t> room;
        std::size_t count = 0;
        for (const auto& queued : queue) {
            auto [slot, added] = room.try_emplace(queued.lane, tasks_per_lane);
            if (added) {
                auto lane = running.find(queued.lane);
                if (lane != running.end()) slot->second -= lane->second;
            }
            if (slot->second > 0) {
                --slot->second;
                ++count;
            }
        }
        return count;
    }

    // Joins workers that left on their own. Called with `mutex` held; a finished worker no longer needs it.
    void reap_finished()
    {
        for (auto id : finished) {
            for (auto it = workers.begin(); it != workers.end(); ++it) {
                if (it->get_id() == id) {
                    it->join();
                    workers.erase(it);
                    break;
                }
            }
        }
        finished.clear();
    }

    // A worker's life. It holds its own reference to the state: the task it runs may destroy the runtime.
    static void work(const std::shared_ptr<State>& state, std::stop_token stop)
    {
        std::unique_lock lock(state->mutex);
        for (;;) {
            ++state->idle;
            bool woke = state->wakeup.wait_for(lock, stop, idle_lifetime,
                                               [&] { return state->next_runnable() != state->queue.end(); });
            --state->idle;
            if (stop.stop_requested()) return;
            if (!woke) {
                state->finished.push_back(std::this_thread::get_id());
                return;
            }
            auto next = state->next_runnable();
            std::string lane = std::move(next->lane);
            auto task = std::move(next->task);
            state->queue.erase(next);
            ++state->running[lane];
            lock.unlock();
            run_guarded(task);
            task = nullptr;
            lock.lock();
            // A task of this lane that waited for room may run now: this worker's next wait finds it.
            if (--state->running[lane] == 0) state->running.erase(lane);
        }
    }

    const std::size_t tasks_per_lane;
    std::mutex mutex;
    std::condition_variable_any wakeup;
    // guarded by mutex
    std::deque<Queued> queue;
    std::map<std::string, std::size_t, std::less<>> running;  // tasks running, by lane; no zero entries
    std::list<std::jthread> workers;
    std::list<std::thread::id> finished;  // workers that left and wait to be joined
    std::size_t idle = 0;
};

TaskRuntime::TaskRuntime(std::size_t tasks_per_lane) : m_state(std::make_shared<State>(tasks_per_lane)) {}

TaskRuntime::~TaskRuntime()
{
    std::list<std::jthread> workers;
    {
        std::lock_guard lock(m_state->mutex);
        workers.swap(m_state->workers);
        for (auto& worker : workers) worker.request_stop();
    }
    m_state->wakeup.notify_all();
    for (auto& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    }
    workers.clear();  // joins the others
}

void TaskRuntime::spawn(std::move_only_function<void()> task, std::string_view lane)
{
    std::lock_guard lock(m_state->mutex);
    m_state->reap_finished();
    m_state->queue.push_back({std::string(lane), std::move(task)});
    if (m_state->idle < m_state->runnable_count()) {
        m_state->workers.emplace_back([state = m_state](std::stop_token stop) { State::work(state, stop); });
        pthread_setname_np(m_state->workers.back().native_handle(), "task");
    }
    m_state->wakeup.notify_one();
}

}  // namespace shell
