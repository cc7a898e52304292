#pragma once
// Connected sockets for tests and benchmarks. A failure to make one aborts with the system's reason: the
// machine is broken, not the code under test.

#include "base/fd.hpp"

#include <cstdint>
#include <span>
#include <utility>

namespace test_support {

// Two ends of one AF_UNIX stream socket pair: {ours, theirs}.
std::pair<Fd, Fd> socket_pair();

// Two ends of one real TCP connection on loopback: {ours (the accepted end), theirs (the connecting end)}.
std::pair<Fd, Fd> loopback_pair();

// Sends all of `bytes`, or stops at the first failure (the peer went away).
void send_bytes(const Fd& socket, std::span<const std::uint8_t> bytes);

}  // namespace test_support
