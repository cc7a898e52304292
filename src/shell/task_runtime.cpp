#include "shell/task_runtime.hpp"

#include <pthread.h>

#include <chrono>

namespace shell {

namespace {
constexpr auto idle_lifetime = std::chrono::seconds(30);
}

TaskRuntime::TaskRuntime(std::size_t tasks_per_lane) : m_tasks_per_lane(tasks_per_lane) {}

TaskRuntime::~TaskRuntime()
{
    std::list<std::jthread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
        for (auto& worker : workers) worker.request_stop();
    }
    m_wakeup.notify_all();
    workers.clear();  // joins
}

void TaskRuntime::spawn(std::move_only_function<void()> task, std::string_view lane)
{
    std::lock_guard lock(m_mutex);
    reap_finished();
    m_queue.push_back({std::string(lane), std::move(task)});
    if (m_idle < runnable_count()) {
        m_workers.emplace_back([this](std::stop_token stop) { work(stop); });
        pthread_setname_np(m_workers.back().native_handle(), "task");
    }
    m_wakeup.notify_one();
}

std::deque<TaskRuntime::Queued>::iterator TaskRuntime::next_runnable()
{
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        auto running = m_running.find(it->lane);
        if (running == m_running.end() || running->second < m_tasks_per_lane) return it;
    }
    return m_queue.end();
}

std::size_t TaskRuntime::runnable_count() const
{
    std::map<std::string_view, std::size_t> room;
    std::size_t count = 0;
    for (const auto& queued : m_queue) {
        auto [slot, added] = room.try_emplace(queued.lane, m_tasks_per_lane);
        if (added) {
            auto running = m_running.find(queued.lane);
            if (running != m_running.end()) slot->second -= running->second;
        }
        if (slot->second > 0) {
            --slot->second;
            ++count;
        }
    }
    return count;
}

// Joins workers that left on their own. Called with m_mutex held; a finished worker no longer needs it.
void TaskRuntime::reap_finished()
{
    for (auto id : m_finished) {
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
            if (it->get_id() == id) {
                it->join();
                m_workers.erase(it);
                break;
            }
        }
    }
    m_finished.clear();
}

void TaskRuntime::work(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        bool woke = m_wakeup.wait_for(lock, stop, idle_lifetime, [&] { return next_runnable() != m_queue.end(); });
        --m_idle;
        if (stop.stop_requested()) return;
        if (!woke) {
            m_finished.push_back(std::this_thread::get_id());
            return;
        }
        auto next = next_runnable();
        std::string lane = std::move(next->lane);
        auto task = std::move(next->task);
        m_queue.erase(next);
        ++m_running[lane];
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        // A task of this lane that waited for room may run now: this worker's next wait finds it.
        if (--m_running[lane] == 0) m_running.erase(lane);
    }
}

}  // namespace shell
