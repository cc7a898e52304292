#pragma once
// AppState: the registry of running sessions, keyed by adb serial (compared byte for byte), and of the
// session starts that are still running.
//
// One mutex guards both and is held only inside these operations. Lock order: AppState first, then at
// most one lock inside one start (remove(), drain() and page_lost() cancel starts while holding it);
// nothing takes the AppState lock while holding a session's or a start's lock.
//
// Threads: every session taken out of the registry by the window's destruction or the loss of its page
// is stopped on a thread of its own, a stopper, which this registry owns (drain(), page_lost()). It
// blocks in the session's stop (adb, the server's end), takes the lock only to say that it has finished
// that phone, and then ends. One thread per session: a stop that hangs in adb holds up no other phone's
// stop, so every server is killed at once. drain() waits for the stoppers as it waits for the starts, up
// to cleanup_limit; the destructor joins them.

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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

    using Stop = std::function<void(session::Session&)>;

    // Empties the registry for good, under the lock: a command that needs the registry afterwards finds
    // it empty, and a start that begins afterwards is cancelled from the first. Cancels every start still
    // running and hands each session taken to a stopper of its own, which calls `stop` on it. Then blocks
    // until the stoppers, the starts (each kills its server and removes its forward) and the stops of lost
    // pages' sessions (page_lost()) have all ended, or until cleanup_limit has passed since the call,
    // whichever comes first: `adb` may hang for longer, and the program ends soon after this returns. A
    // stop still running then is left to its thread, and an `adb` run in it to finish on its own.
    void drain(const Stop& stop);

    // The page that showed the sessions is gone (its process ended) and a new one loads. Takes every
    // session out and cancels every start that the lost page asked for (no page could show or stop what
    // it would register), under the lock, and returns at once: stoppers call `stop` on the sessions
    // taken, one thread per session, without the lock, and the starts undo their work on their own
    // threads. The registry stays open for the starts of the new page; one of a phone whose session is
    // still being stopped waits for that stop on its own thread (Start::wait_for_earlier_stop()).
    void page_lost(Stop stop);

    // Which page a command serves: the number of pages lost so far. A start reads it before it takes the
    // page's channel, so one that a lost page asked for is cancelled even when it reaches the registry
    // only after the loss.
    std::uint64_t page_generation() const;

    std::size_t size() const;

    // How long the window's destruction waits at most for the whole clean-up (drain()).
    static constexpr std::chrono::seconds cleanup_limit{15};

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Puts a session under its serial and answers the entry it replaced. Called with m_mutex held.
    std::shared_ptr<session::Session> put(std::string serial, std::shared_ptr<session::Session> session);
    using Taken = std::vector<std::pair<std::string, std::shared_ptr<session::Session>>>;
    struct Stopper {
        bool done = false;  // guarded by m_mutex
        std::jthread thread;
    };
    // Cancels every running start and empties the map into what it answers. Called with m_mutex held.
    Taken take_everything();
    // Takes the stoppers that are done out of m_stoppers, to be joined once m_mutex is released. Called
    // with m_mutex held.
    std::list<Stopper> take_finished_stoppers();
    // Starts a stopper for each session taken; aborts the process when a thread cannot be created.
    // Called with m_mutex held.
    void start_stoppers(Taken taken, const Stop& stop);
    // The body of a stopper: stops the session, then says that its phone may start again.
    void stop_one(const std::string& serial, std::shared_ptr<session::Session> session, const Stop& stop, bool& done);

    struct RunningStart {
        std::string serial;
        std::shared_ptr<session::StartCancel> cancel;
    };

    mutable std::mutex m_mutex;
    // Notified when a start ends or is cancelled, and when a stopper has stopped its session.
    std::condition_variable m_changed;
    // guarded by m_mutex
    std::unordered_map<std::string, std::shared_ptr<session::Session>, StringHash, std::equal_to<>> m_sessions;
    std::vector<RunningStart> m_starts;
    std::multiset<std::string, std::less<>> m_stopping;  // the serials of the sessions that stoppers still stop
    bool m_closed = false;  // the window is gone
    std::uint64_t m_pages_lost = 0;
    // Last, so that the stoppers are joined while everything they touch still exists. The list is
    // guarded by m_mutex; a stopper that is done is joined outside it.
    std::list<Stopper> m_stoppers;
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

    // Blocks until no session of this start's phone is still being stopped after the loss of its page
    // (page_lost()), or until the start is cancelled: a phone's new server and forward come only after
    // the older ones have gone, as when a start stops an older session itself. Called on the start's own
    // thread, before its first step.
    void wait_for_earlier_stop();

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
