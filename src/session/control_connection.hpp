#pragma once
// The session's writing end of the control connection, and `encode_control`, which sends one ControlMsg
// through it.
//
// ControlConnection owns a duplicate of the control socket (the device-message thread reads the original)
// and a mutex held for the whole write of one message, so that messages written from the main thread
// (`send_control`) and from a command worker (`start_recording`) never interleave on the wire. The same
// mutex is held while the connection is shut down. It is never held together with another lock.

#include "base/fd.hpp"
#include "base/result.hpp"
#include "session/control_msg.hpp"

#include <cstdint>
#include <mutex>
#include <span>

namespace session {

class ControlConnection {
public:
    explicit ControlConnection(Fd socket) : m_socket(std::move(socket)) {}
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Writes all of `bytes` under the lock; blocks until the socket has taken them. Any thread.
    // The error's text is the bare cause: "failed to write whole buffer" or the system's error
    // ("Broken pipe (os error 32)"); bytes written before the failure stay written.
    Result<void> write_message(std::span<const std::uint8_t> bytes);

    // Shuts both directions of the connection down under the lock, which also ends the device-message
    // thread's blocking read on the other descriptor. Errors are ignored; later writes fail.
    void shutdown();

private:
    std::mutex m_mutex;
    Fd m_socket;  // guarded by m_mutex
};

// Writes all of `bytes` on a connected socket: send with MSG_NOSIGNAL (a closed peer is an error, not
// SIGPIPE), repeated after EINTR and after partial sends. Errors as for write_message. Takes no lock.
Result<void> send_all(int socket, std::span<const std::uint8_t> bytes);

// Encodes `msg` and writes it through `connection`. A null `connection` (a session without control) sends
// nothing and succeeds. A failed write gives "Lost connection to the phone: {cause}".
Result<void> encode_control(ControlConnection* connection, const ControlMsg& msg);

}  // namespace session
