#include "lib/app_state.hpp"

#include "session/session.hpp"
#include "session/start_cancel.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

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
    std::shared_ptr<session::Session> session;
    {
        std::lock_guard lock(m_mutex);
        for (auto& start : m_starts)
            if (start.serial == serial) start.cancel->cancel();
        auto found = m_sessions.find(serial);
        if (found != m_sessions.end()) {
            session = std::move(found->second);
            m_sessions.erase(found);
        }
    }
    m_changed.notify_all();  // a start cancelled here may be waiting for an earlier stop
    return session;
}

AppState::Taken AppState::take_everything()
{
    for (auto& start : m_starts) start.cancel->cancel();
    Taken taken(std::make_move_iterator(m_sessions.begin()), std::make_move_iterator(m_sessions.end()));
    m_sessions.clear();
    return taken;
}

void AppState::drain(const Stop& stop)
{
    std::unique_lock lock(m_mutex);
    m_closed = true;
    for (auto& [serial, session] : take_everything()) {
        stop(*session);
        session.reset();
    }
    m_changed.notify_all();
    // The process ends soon after the window: a start still running must first undo what it did, and a
    // lost page's session must be stopped. Both happen on their own threads, meanwhile.
    m_changed.wait_for(lock, start_cleanup_limit, [this] { return m_starts.empty() && m_stopping.empty(); });
}

std::list<AppState::Stopper> AppState::take_finished_stoppers()
{
    std::list<Stopper> finished;
    for (auto it = m_stoppers.begin(); it != m_stoppers.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), m_stoppers, it);
        it = next;
    }
    return finished;
}

void AppState::page_lost(Stop stop)
{
    std::list<Stopper> finished;
    {
        std::lock_guard lock(m_mutex);
        ++m_pages_lost;
        finished = take_finished_stoppers();
        Taken taken = take_everything();
        if (!taken.empty()) {
            for (const auto& [serial, session] : taken) m_stopping.insert(serial);
            Stopper& stopper = m_stoppers.emplace_back();
            try {
                stopper.thread = std::jthread([this, taken = std::move(taken), stop = std::move(stop), &stopper]() mutable {
                    stop_taken(std::move(taken), stop, stopper.done);
                });
            } catch (const std::system_error& error) {
                std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
                std::abort();
            }
        }
    }
    m_changed.notify_all();  // the starts cancelled above may be waiting for an earlier stop
    // `finished` is joined here, without the lock: its threads have stopped their last session and are
    // returning, if they have not yet.
}

void AppState::stop_taken(Taken taken, const Stop& stop, bool& done)
{
    for (auto& [serial, session] : taken) {
        stop(*session);
        session.reset();
        {
            std::lock_guard lock(m_mutex);
            m_stopping.erase(m_stopping.find(serial));
        }
        m_changed.notify_all();
    }
    std::lock_guard lock(m_mutex);
    done = true;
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
    m_state.m_changed.notify_all();
}

void AppState::Start::wait_for_earlier_stop()
{
    std::unique_lock lock(m_state.m_mutex);
    m_state.m_changed.wait(lock, [this] { return m_cancel->cancelled() || !m_state.m_stopping.contains(m_serial); });
}

AppState::Start::Outcome AppState::Start::commit(std::shared_ptr<session::Session> session)
{
    std::lock_guard lock(m_state.m_mutex);
    if (m_cancel->cancelled()) return {false, std::move(session)};
    return {true, m_state.put(m_serial, std::move(session))};
}

}  // namespace lib
