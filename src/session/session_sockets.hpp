#pragma once
// Opening a session's connections to the server through the forwarded port, in the server's order:
// video (retried until the server sends its one byte), then audio, then control.

#include "base/child_process.hpp"
#include "base/fd.hpp"
#include "base/result.hpp"
#include "session/session_options.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace session {

class ServerLog;
class StartCancel;

struct SessionSockets {
    Fd video;                    // its one byte consumed; no receive time-out; TCP_NODELAY
    std::optional<Fd> audio;     // present exactly when options.audio
    std::optional<Fd> control;   // present exactly when options.control
};

// How long the server gets to answer on the video connection, how long each attempt waits for its byte,
// and the pause after a failed attempt.
inline constexpr std::chrono::seconds server_answer_deadline{10};
inline constexpr std::chrono::microseconds dummy_byte_timeout{1'500'000};
inline constexpr std::chrono::milliseconds connect_retry_pause{100};

// Blocks up to a little more than the deadline. Before every attempt it asks the server process, without
// blocking and without killing it, whether it has ended, and looks at `cancel`. Errors (no connection is
// left open):
//   start_cancelled_text
//   "The mirroring server stopped on the phone ({exit status})." + the server's error lines
//   "Timed out waiting for the phone to start mirroring." + the server's error lines
//   "Could not open the audio channel: {}" / "Could not open the control channel: {}"
Result<SessionSockets> open_session_sockets(std::uint16_t forward_port, ChildProcess& server_process,
                                            const ServerLog& log, const SessionOptions& options,
                                            const StartCancel& cancel);

}  // namespace session
