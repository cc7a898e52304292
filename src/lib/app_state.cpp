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
    const auto deadline = std::chrono::steady_clock::now() + cleanup_limit;
    std::unique_lock lock(m_mutex);
    m_closed = true;
    start_stoppers(take_everything(), stop);
    m_changed.notify_all();  // the starts cancelled above may be waiting for an earlier stop
    // The process ends soon after the window: the sessions' stops, a lost page's included, and the starts
    // that undo what they did all run on their own threads meanwhile. Past the limit the program ends
    // without them, so that a hung adb cannot hold it.
    m_changed.wait_until(lock, deadline, [this] { return m_starts.empty() && m_stopping.empty(); });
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
        start_stoppers(take_everything(), stop);
    }
    m_changed.notify_all();  // the starts cancelled above may be waiting for an earlier stop
    // `finished` is joined here, without the lock: its threads have stopped their session and are
    // returning, if they have not yet.
}

void AppState::start_stoppers(Taken taken, const Stop& stop)
{
    for (auto& [serial, session] : taken) {
        m_stopping.insert(serial);
        Stopper& stopper = m_stoppers.emplace_back();
        try {
            stopper.thread = std::jthread([this, serial, session = std::move(session), stop, &stopper]() mutable {
                stop_one(serial, std::move(session), stop, stopper.done);
            });
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
            std::abort();
        }
    }
}

void AppState::stop_one(const std::string& serial, std::shared_ptr<session::Session> session, const Stop& stop, bool& done)
{
    stop(*session);
    session.reset();
    {
        std::lock_guard lock(m_mutex);
        m_stopping.erase(m_stopping.find(serial));
        done = true;
    }
    m_changed.notify_all();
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
