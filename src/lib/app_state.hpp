#pragma once
// AppState: the registry of running sessions, keyed by adb serial (compared byte for byte), and of the
// session starts that are still running.
//
// One mutex guards both and is held only inside these operations. Lock order: AppState first, then at
// most one lock inside one session or one start (drain() and page_lost() stop sessions while holding it;
// remove(), drain() and page_lost() cancel starts while holding it); nothing takes the AppState lock while
// holding a session's or a start's lock.

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace session {
struct Session;
class StartCancel;
}  // namespace session

namespace lib {

class AppState {
public:
    class Start;

    // A new reference to the serial's session, or "{serial} is not connected".
    Result<std::shared_ptr<session::Session>> lookup_session(std::string_view serial) const;

    // Puts a session under its serial; answers the older entry it replaced, which the caller stops
    // outside the lock.
    std::shared_ptr<session::Session> insert(std::string serial, std::shared_ptr<session::Session> session);

    // Takes the serial's entry out (empty when there was none; the caller stops it after the lock is
    // gone) and cancels every start of the serial that is still running.
    std::shared_ptr<session::Session> remove(std::string_view serial);

    // Empties the registry for good and calls `stop` on each session taken, one after the other, while
    // the lock is held: a command that needs the registry meanwhile waits and then finds it empty. Then
    // cancels every start still running and waits, up to start_cleanup_limit, until each has killed its
    // server and removed its forward; a start that begins afterwards is cancelled from the first.
    void drain(const std::function<void(session::Session&)>& stop);

    // The page that showed the sessions is gone (its process ended) and a new one loads. Takes every
    // session out and calls `stop` on each while the lock is held, as drain() does, and cancels every
    // start that the lost page asked for: no page could show or stop what it would register. It does not
    // wait for those starts (each undoes its work on its own thread), and the registry stays open for the
    // starts of the new page.
    void page_lost(const std::function<void(session::Session&)>& stop);

    // Which page a command serves: the number of pages lost so far. A start reads it before it takes the
    // page's channel, so one that a lost page asked for is cancelled even when it reaches the registry
    // only after the loss.
    std::uint64_t page_generation() const;

    std::size_t size() const;

    static constexpr std::chrono::seconds start_cleanup_limit{15};

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Puts a session under its serial and answers the entry it replaced. Called with m_mutex held.
    std::shared_ptr<session::Session> put(std::string serial, std::shared_ptr<session::Session> session);
    // Cancels every running start, then empties the map and stops each session taken. Called with
    // m_mutex held.
    void stop_everything(const std::function<void(session::Session&)>& stop);

    struct RunningStart {
        std::string serial;
        std::shared_ptr<session::StartCancel> cancel;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_start_ended;
    // guarded by m_mutex
    std::unordered_map<std::string, std::shared_ptr<session::Session>, StringHash, std::equal_to<>> m_sessions;
    std::vector<RunningStart> m_starts;
    bool m_closed = false;  // the window is gone
    std::uint64_t m_pages_lost = 0;
};

// One running start of a session, from before its first step until it has registered its session or
// cleaned up after a failure: the registry knows it for as long as this object lives, so a stop of its
// serial, the window's destruction or the loss of its page can cancel it. `page` is the page generation
// that the start's command read; a start of a page lost meanwhile is cancelled from the first. Lives on
// the start's own thread.
class AppState::Start {
public:
    Start(AppState& state, std::string serial, std::uint64_t page);
    ~Start();
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    const std::shared_ptr<session::StartCancel>& cancel() const { return m_cancel; }

    // Registers the started session unless the start was cancelled meanwhile. Answers the session that
    // the caller must stop outside the lock: the older entry it replaced, or, when the start was
    // cancelled, the new session itself (then `registered` is false).
    struct Outcome {
        bool registered = false;
        std::shared_ptr<session::Session> to_stop;
    };
    Outcome commit(std::shared_ptr<session::Session> session);

private:
    AppState& m_state;
    std::string m_serial;
    std::shared_ptr<session::StartCancel> m_cancel;
};

}  // namespace lib
