#include "lib/app_state.hpp"

#include "session/session.hpp"

#include <vector>

namespace lib {

Result<std::shared_ptr<session::Session>> AppState::lookup_session(std::string_view serial) const
{
    {
        std::lock_guard lock(m_mutex);
        auto found = m_sessions.find(serial);
        if (found != m_sessions.end()) return found->second;
    }
    return fail(std::string(serial) + " is not connected");
}

void AppState::insert(std::string serial, std::shared_ptr<session::Session> session)
{
    std::lock_guard lock(m_mutex);
    m_sessions.insert_or_assign(std::move(serial), std::move(session));
}

std::shared_ptr<session::Session> AppState::remove(std::string_view serial)
{
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(serial);
    if (found == m_sessions.end()) return nullptr;
    auto session = std::move(found->second);
    m_sessions.erase(found);
    return session;
}

void AppState::drain(const std::function<void(session::Session&)>& stop)
{
    std::lock_guard lock(m_mutex);
    auto taken = std::move(m_sessions);
    m_sessions.clear();
    for (auto& [serial, session] : taken) {
        stop(*session);
        session.reset();
    }
}

std::size_t AppState::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

}  // namespace lib
