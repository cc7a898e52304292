/*
 * Posts append under the mutex, and one idle callback swaps out the whole queue and runs it on the
 * main loop, in posting order.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

namespace shell {

void MainQueue::post(std::move_only_function<void()> work)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(std::move(work));
        schedule = !std::exchange(m_wakeup_scheduled, true);
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* data)
{
    auto* self = static_cast<MainQueue*>(data);
    std::deque<std::move_only_function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_pending);
        // Cleared before the batch runs, so work posted by the batch schedules its own drain.
        self->m_wakeup_scheduled = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
}

}  // namespace shell
