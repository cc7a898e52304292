#pragma once
// A session's stop mark: set by session_stop before it shuts the connections down, read by the video
// thread when a read fails.
//
// Why the thread needs it: once this side has shut a TCP connection down, Linux answers any data that
// still arrives with a reset (the phone's server streams on until it sees our end), and the next read
// fails with "Connection reset by peer" instead of seeing the end of the stream. Whether it does depends
// only on whether the thread had drained its queue before the next frame came in. The phone reset
// nothing: it is this side that ended the stream, so a read that fails once the mark is set is the end
// of the stream.
//
// Threads: set by whichever thread stops the session, read by the video thread. A lone flag, so an atomic
// and no lock; it is set before the shutdown that makes the read fail.

#include <atomic>

namespace session {

using StopMark = std::atomic<bool>;

}  // namespace session
