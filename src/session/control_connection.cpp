/*
 * Carries control bytes to the phone in three layers: send_all pushes a buffer into the socket
 * until all of it is taken, ControlConnection runs that under its mutex so one message is never
 * split by another, and encode_control serializes a ControlMsg, writes it and puts a user-facing
 * prefix on any failure.
 */
#include "session/control_connection.hpp"

#include "base/os_error.hpp"
#include "session/control_encoding.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace session {

Result<void> send_all(int socket, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // A send may take only part of the buffer; the loop then resends the rest from where it
        // stopped.
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno), "send on the control connection");
        }
        // Without this check, a send that takes nothing from a non-empty buffer would make the
        // loop spin forever.
        if (sent == 0) return fail("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

Result<void> ControlConnection::write_message(std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    return send_all(m_socket.get(), bytes);
}

void ControlConnection::shutdown()
{
    // Taking the lock makes the shutdown wait for a message already being written, so that message
    // is never cut off midway.
    std::lock_guard lock(m_mutex);
    ::shutdown(m_socket.get(), SHUT_RDWR);
}

Result<void> encode_control(ControlConnection* connection, const ControlMsg& msg)
{
    auto bytes = serialize_control_msg(msg);
    if (!connection) return {};
    auto written = connection->write_message(bytes);
    if (!written) {
        Error error = std::move(written.error());
        // Only the text changes; the rest of the error passes through as it was.
        error.text = "Lost connection to the phone: " + error.text;
        return fail(std::move(error));
    }
    return {};
}

}  // namespace session
