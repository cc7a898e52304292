#include "shell/task_runtime.hpp"

#include <pthread.h>

#include <chrono>

namespace shell {

namespace {
constexpr auto idle_lifetime = std::chrono::seconds(30);
}

TaskRuntime::TaskRuntime(std::size_t max_workers) : m_max_workers(max_workers) {}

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

void TaskRuntime::spawn(std::move_only_function<void()> task)
{
    std::lock_guard lock(m_mutex);
    reap_finished();
    m_queue.push_back(std::move(task));
    if (m_idle < m_queue.size() && m_workers.size() < m_max_workers) {
        m_workers.emplace_back([this](std::stop_token stop) { work(stop); });
        pthread_setname_np(m_workers.back().native_handle(), "task");
    }
    m_wakeup.notify_one();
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
        bool woke = m_wakeup.wait_for(lock, stop, idle_lifetime, [&] { return !m_queue.empty(); });
        --m_idle;
        if (stop.stop_requested()) return;
        if (!woke) {
            m_finished.push_back(std::this_thread::get_id());
            return;
        }
        auto task = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

}  // namespace shell
