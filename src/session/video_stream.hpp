#pragma once
// The video thread of a session.
//
// It owns the video connection and blocks reading it: each framed packet from the phone becomes one
// UiVideoMessage on the page's channel, and every media packet is first handed to the recording. It holds
// no lock while it reads, sends or emits.
//
// It stops on its own, never from outside: when the stream ends (also when session_stop shuts the
// session's duplicate of the connection down; any read error after the session's stop mark is set counts
// as that end, see stop_mark.hpp), on a read error, on a packet larger than
// max_video_payload, or when the page's channel refuses a message. It then gives the server's output a
// short, bounded moment to reach the ServerLog (server_output_drain_limit), emits `session-ended`
// {serial, reason, channel}, closes the connection and gives up its shared references. Detached; nobody
// joins it.

#include "base/app_link.hpp"
#include "base/fd.hpp"
#include "session/stop_mark.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace recorder {
class Recorder;
}

namespace session {

class ServerLog;

// The largest payload the thread accepts. The phone's frame header allows 4 GiB; a real H.264 access unit
// or parameter set is far below this, so a larger size means a broken stream and must not become an
// allocation of that size.
inline constexpr std::uint32_t max_video_payload = 64 * 1024 * 1024;

// The read buffer in front of the video connection.
inline constexpr std::size_t video_read_buffer_size = 1024 * 1024;

// How long the end of the stream waits for the server's output to end before it builds its reason. A
// server that fails prints its error and then closes the stream, so the line is in the pipe when the
// stream ends, but the server-log thread may not have read it yet; a server that ends with its stream
// ends its output at once, and one that keeps running costs the end this much delay.
inline constexpr std::chrono::milliseconds server_output_drain_limit{500};

// Everything the video thread is handed by start_session and owns from then on.
struct VideoStream {
    std::shared_ptr<AppLink> app;
    std::string serial;
    Fd video;
    std::shared_ptr<PageChannel> channel;
    std::shared_ptr<ServerLog> server_log;
    std::shared_ptr<recorder::Recorder> recorder;
    std::shared_ptr<const StopMark> stopping = std::make_shared<StopMark>(false);  // the Session's; never null
    // The page's id of `channel`: session-ended names it, so that the page tells this session's end
    // from the end of an earlier session of the same phone, also before the start is answered.
    std::uint64_t channel_id = 0;
};

// The thread body. Returns when the stream has ended and `session-ended` has been emitted.
void run_video_stream(VideoStream stream);

}  // namespace session
