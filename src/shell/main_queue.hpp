#pragma once
// MainQueue carries work from any thread to the main thread, first in first out. One idle source drains
// the whole queue, so a burst of posts costs one wakeup of the main loop.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace shell {

class MainQueue {
public:
    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread. The work runs on the main thread, after everything posted before it.
    void post(std::move_only_function<void()> work);

private:
    static int drain(void* self);

    std::mutex m_mutex;
    // guarded by m_mutex
    std::deque<std::move_only_function<void()>> m_pending;
    bool m_wakeup_scheduled = false;
};

}  // namespace shell
