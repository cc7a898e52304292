#pragma once
// The adb process that runs the mirroring server for one session, behind the session's server-process
// mutex so that two stops of the same session never kill and wait at the same time. Its output pipes
// have already gone to the server-log threads.

#include "base/child_process.hpp"

#include <mutex>

namespace session {

class ServerProcess {
public:
    explicit ServerProcess(ChildProcess process) : m_process(std::move(process)) {}
    // Moving is for building the session record only, before any other thread can see it: the moved-to
    // object gets a mutex of its own.
    ServerProcess(ServerProcess&& other) noexcept : m_process(std::move(other.m_process)) {}
    ServerProcess& operator=(ServerProcess&&) = delete;

    // Sends the kill signal and reaps the process, ignoring failures; blocks until it has ended. A
    // process that was already reaped is left alone, so a second call returns at once.
    void kill_and_wait();

private:
    std::mutex m_mutex;
    ChildProcess m_process;  // guarded by m_mutex
};

}  // namespace session
