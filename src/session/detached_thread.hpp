#pragma once
// Starts a detached thread. A thread that cannot be created leaves the program no way to report the
// failure, so it writes a message to stderr and aborts.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace session {

template <class Body>
void spawn_detached(Body&& body)
{
    try {
        std::thread(std::forward<Body>(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::abort();
    }
}

}  // namespace session
