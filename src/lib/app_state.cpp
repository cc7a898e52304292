#include "lib/app_state.hpp"

#include "session/session.hpp"
#include "session/start_cancel.hpp"

#include <algorithm>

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

std::shared_ptr<session::Session> AppState::insert(std::string serial, std::shared_ptr<session::Session> session)
{
    std::lock_guard lock(m_mutex);
    return put(std::move(serial), std::move(session));
}

std::shared_ptr<session::Session> AppState::put(std::string serial, std::shared_ptr<session::Session> session)
{
    auto [entry, added] = m_sessions.try_emplace(std::move(serial), session);
    if (added) return nullptr;
    return std::exchange(entry->second, std::move(session));
}

std::shared_ptr<session::Session> AppState::remove(std::string_view serial)
{
    std::lock_guard lock(m_mutex);
    for (auto& start : m_starts)
        if (start.serial == serial) start.cancel->cancel();
    auto found = m_sessions.find(serial);
    if (found == m_sessions.end()) return nullptr;
    auto session = std::move(found->second);
    m_sessions.erase(found);
    return session;
}

void AppState::stop_everything(const std::function<void(session::Session&)>& stop)
{
    for (auto& start : m_starts) start.cancel->cancel();
    auto taken = std::move(m_sessions);
    m_sessions.clear();
    for (auto& [serial, session] : taken) {
        stop(*session);
        session.reset();
    }
}

void AppState::drain(const std::function<void(session::Session&)>& stop)
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    // The process ends soon after the window: a start still running must first undo what it did. It
    // does so on its own thread, meanwhile.
    stop_everything(stop);
    m_start_ended.wait_for(lock, start_cleanup_limit, [this] { return m_starts.empty(); });
}

void AppState::page_lost(const std::function<void(session::Session&)>& stop)
{
    std::lock_guard lock(m_mutex);
    ++m_pages_lost;
    stop_everything(stop);
}

std::uint64_t AppState::page_generation() const
{
    std::lock_guard lock(m_mutex);
    return m_pages_lost;
}

std::size_t AppState::size() const
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

AppState::Start::Start(AppState& state, std::string serial, std::uint64_t page)
    : m_state(state), m_serial(std::move(serial)), m_cancel(std::make_shared<session::StartCancel>())
{
    std::lock_guard lock(m_state.m_mutex);
    if (m_state.m_closed || page != m_state.m_pages_lost) m_cancel->cancel();
    m_state.m_starts.push_back({m_serial, m_cancel});
}

AppState::Start::~Start()
{
    {
        std::lock_guard lock(m_state.m_mutex);
        std::erase_if(m_state.m_starts, [this](const RunningStart& start) { return start.cancel == m_cancel; });
    }
    m_state.m_start_ended.notify_all();
}

AppState::Start::Outcome AppState::Start::commit(std::shared_ptr<session::Session> session)
{
    std::lock_guard lock(m_state.m_mutex);
    if (m_cancel->cancelled()) return {false, std::move(session)};
    return {true, m_state.put(m_serial, std::move(session))};
}

}  // namespace lib
