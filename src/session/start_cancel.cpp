/*
 * Cancels a running start: a mutex guards the flag and the watched descriptor, so the socket is
 * shut down by whichever of cancel() and watch() runs second.
 */
#include "session/start_cancel.hpp"

#include <sys/socket.h>

namespace session {

void StartCancel::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_watched >= 0) (void)::shutdown(m_watched, SHUT_RDWR);
}

bool StartCancel::cancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void StartCancel::watch(const Fd& socket)
{
    std::lock_guard lock(m_mutex);
    m_watched = socket.get();
    // A cancel that came before the watch still ends the read that follows at once.
    if (m_cancelled) (void)::shutdown(m_watched, SHUT_RDWR);
}

void StartCancel::unwatch()
{
    std::lock_guard lock(m_mutex);
    m_watched = -1;
}

}  // namespace session
