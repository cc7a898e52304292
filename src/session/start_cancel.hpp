#pragma once
// StartCancel lets other threads end a session start that is still running: a stop of its phone, or the
// window's destruction. The start looks at it between its steps and before every attempt to reach the
// server; while the start reads the video header, cancel() shuts that connection down, so the read ends
// at once. A cancelled start cleans up as on any failure and answers start_cancelled_text.
//
// Threads: cancel() from any thread, the rest from the start's own thread. One mutex guards the flag and
// the watched descriptor; it is held only inside these members and never while calling out, so a caller
// may hold its own lock (the registry's) around cancel().

#include "base/fd.hpp"

#include <mutex>
#include <string_view>

namespace session {

inline constexpr std::string_view start_cancelled_text = "Mirroring was stopped before it started.";

class StartCancel {
public:
    void cancel();
    bool cancelled() const;

    // While watched, a cancel shuts `socket` down in both directions (at once when the start is already
    // cancelled). The caller keeps the socket open until unwatch().
    void watch(const Fd& socket);
    void unwatch();

private:
    mutable std::mutex m_mutex;
    // guarded by m_mutex
    bool m_cancelled = false;
    int m_watched = -1;
};

}  // namespace session
