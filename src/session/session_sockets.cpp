/*
 * Connects the session's sockets to the server through the forwarded local port. The video
 * connection is retried until the server sends its byte, the process ends, the start is cancelled
 * or the deadline passes. Audio and control are then opened once each, in that order, with no
 * retry.
 */
#include "session/session_sockets.hpp"

#include "base/net.hpp"
#include "session/server_log.hpp"
#include "session/start_cancel.hpp"

#include <thread>

namespace session {

namespace {

// One attempt: a connection that delivered the server's byte, or nothing.
std::optional<Fd> try_video_connection(std::uint16_t port)
{
    auto connection = connect_loopback(port);
    if (!connection) return std::nullopt;
    (void)set_receive_timeout(*connection, dummy_byte_timeout);
    auto received = receive_one_byte(*connection);
    // A failed or unexpected read drops this connection, and the caller tries a fresh one.
    if (!received || *received != 1) return std::nullopt;
    return std::move(*connection);
}

Result<Fd> connect_video(std::uint16_t port, ChildProcess& server_process, const ServerLog& log,
                         const StartCancel& cancel)
{
    auto deadline = std::chrono::steady_clock::now() + server_answer_deadline;
    for (;;) {
        if (cancel.cancelled()) return fail(std::string(start_cancelled_text));
        auto ended = server_process.try_wait();
        // An error from try_wait is treated like a process that is still running, and the attempt
        // goes ahead.
        if (ended && *ended) {
            return fail(session_end_reason(
                "The mirroring server stopped on the phone (" + describe_exit_status(**ended) + ").", log));
        }
        if (auto video = try_video_connection(port)) return std::move(*video);
        // The deadline is checked only after an attempt, so the last attempt can overrun it by up
        // to its 1.5 s byte wait.
        if (std::chrono::steady_clock::now() > deadline)
            return fail(session_end_reason("Timed out waiting for the phone to start mirroring.", log));
        std::this_thread::sleep_for(connect_retry_pause);
    }
}

Result<Fd> connect_channel(std::uint16_t port, const char* failure_prefix)
{
    auto connection = connect_loopback(port);
    if (!connection) return fail(failure_prefix + connection.error().text);
    (void)set_no_delay(*connection);
    return std::move(*connection);
}

}  // namespace

Result<SessionSockets> open_session_sockets(std::uint16_t forward_port, ChildProcess& server_process,
                                            const ServerLog& log, const SessionOptions& options,
                                            const StartCancel& cancel)
{
    SessionSockets sockets;
    sockets.video = TRY(connect_video(forward_port, server_process, log, cancel));
    (void)set_receive_timeout(sockets.video, std::nullopt);
    (void)set_no_delay(sockets.video);
    if (options.audio) sockets.audio = TRY(connect_channel(forward_port, "Could not open the audio channel: "));
    if (options.control)
        sockets.control = TRY(connect_channel(forward_port, "Could not open the control channel: "));
    return sockets;
}

}  // namespace session
