#pragma once
// The few TCP operations the program needs, on loopback only. Every descriptor is CLOEXEC; errors are the
// system's text ("Connection refused (os error 111)").

#include "base/fd.hpp"
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

// A blocking connect to 127.0.0.1:port, without a time-out of its own.
Result<Fd> connect_loopback(std::uint16_t port);

// A port that is free on 127.0.0.1 right now: bound with port 0, read back, closed.
Result<std::uint16_t> free_local_port();

// Sets the receive time-out; none clears it.
Result<void> set_receive_timeout(const Fd& socket, std::optional<std::chrono::microseconds> timeout);

Result<void> set_no_delay(const Fd& socket);

// A further descriptor of the same connection.
Result<Fd> duplicate(const Fd& socket);

// Shuts the connection down in both directions: the blocking reads of every descriptor of it end.
Result<void> shutdown_both(const Fd& socket);

// One recv(2) call for up to one byte, retried on EINTR: answers the count (0 when the peer closed).
Result<std::size_t> receive_one_byte(const Fd& socket);
