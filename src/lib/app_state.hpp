#pragma once
// AppState: the registry of running sessions, keyed by adb serial (compared byte for byte).
//
// One mutex guards the map and is held only inside these operations. Lock order: AppState first, then at
// most one lock inside one session (drain() stops sessions while holding it); nothing takes the AppState
// lock while holding a session's lock.

#include "base/result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace session {
struct Session;
}

namespace lib {

class AppState {
public:
    // A new reference to the serial's session, or "{serial} is not connected".
    Result<std::shared_ptr<session::Session>> lookup_session(std::string_view serial) const;

    // Puts a session under its serial, replacing (and releasing, under the lock) an older entry.
    void insert(std::string serial, std::shared_ptr<session::Session> session);

    // Takes the serial's entry out; empty when there was none. The caller stops it after the lock is gone.
    std::shared_ptr<session::Session> remove(std::string_view serial);

    // Empties the registry and calls `stop` on each session taken, one after the other, while the lock is
    // held: a command that needs the registry meanwhile waits and then finds it empty.
    void drain(const std::function<void(session::Session&)>& stop);

    std::size_t size() const;

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    mutable std::mutex m_mutex;
    // guarded by m_mutex
    std::unordered_map<std::string, std::shared_ptr<session::Session>, StringHash, std::equal_to<>> m_sessions;
};

}  // namespace lib
