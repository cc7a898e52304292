/*
 * Kills and reaps the session's server process under its mutex.
 */
#include "session/server_process.hpp"

namespace session {

void ServerProcess::kill_and_wait()
{
    std::lock_guard lock(m_mutex);
    (void)m_process.kill();
    (void)m_process.wait();
}

}  // namespace session
