#pragma once
// The server's recent output, and the two threads that collect it.
//
// ServerLog keeps the newest 20 lines that the server process printed on either stream, so that a failed
// start or the end of a session can be reported together with the server's own complaints. Shared by the
// two server-log threads, the session start and then the video thread; released with its last holder.
//
// The server-log threads (pump_server_log): each blocks reading one output pipe of the server process,
// echoes every line to our stderr as "[server] {}" and appends it here. A line that is not valid UTF-8
// is decoded with U+FFFD for each invalid sequence; a line longer than the 8,192-byte read buffer is cut
// into lines of that size. A thread ends at the end of its stream (the server exited or was killed) or on
// a read error; it then closes its pipe. They are detached: nothing joins them and nothing needs to stop
// them. The log counts the streams that capture_server_output handed to them and have not ended yet, so
// the end of a session can wait a bounded moment for the server's last lines.

#include "base/child_process.hpp"
#include "base/fd.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace session {

class ServerLog {
public:
    static constexpr std::size_t kept_lines = 20;

    // Adds a line at the back, dropping the oldest beyond the newest 20.
    void append(std::string line);

    // The kept lines that contain "ERROR" or "Exception" (case-sensitive), oldest first.
    std::vector<std::string> error_lines() const;

    // One more output stream is being read into this log, until stream_ended().
    void stream_opened();
    void stream_ended();

    // Blocks until every opened stream has ended or `limit` has passed, whichever comes first.
    void wait_for_output_end(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_stream_ended;
    // guarded by m_mutex
    std::deque<std::string> m_lines;
    std::size_t m_open_streams = 0;
};

// `message`, followed by a line feed and the server's error lines joined by line feeds when there are
// any; otherwise `message` unchanged.
std::string session_end_reason(std::string_view message, const ServerLog& log);

// Takes the server process's piped stdout and stderr out of it and starts one detached server-log
// thread for each (stdout first). The process can still be killed and waited for afterwards.
std::shared_ptr<ServerLog> capture_server_output(ChildProcess& server_process);

// The body of one server-log thread.
void pump_server_log(Fd stream, std::shared_ptr<ServerLog> log);

}  // namespace session
