#pragma once
// ChildProcess owns one started program: its pid until it is reaped, and the parent's ends of its pipes.
//
// A program is always started from an argument vector, never through a shell, so no argument is ever
// read as shell syntax. Every descriptor the parent opens is CLOEXEC, so a child started on one thread
// never inherits the pipes of a child started on another. The destructor kills and reaps a child that
// was not waited for, so no zombie or orphan survives an error path.
//
// Threads: one ChildProcess is used by one thread at a time (its owner guards it, e.g. with a mutex).
// The pipe ends can be taken out and read or written on other threads.

#include "base/fd.hpp"
#include "base/result.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where one of the child's standard streams goes.
enum class Stdio {
    Null,     // the null device
    Pipe,     // a pipe whose other end the ChildProcess holds
    Inherit,  // the parent's own stream
};

// What to start: a program path used as given (a path without '/' names a file in the working
// directory; PATH is not searched), its arguments after argv[0], and where its streams go. The child
// gets the parent's working directory, and the parent's environment unless `environment` gives its
// whole environment ("NAME=value" entries).
struct ProcessCommand {
    std::string program;
    std::vector<std::string> args;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    std::optional<std::vector<std::string>> environment;
};

// How a reaped child ended: the raw status of waitpid.
class ExitStatus {
public:
    explicit ExitStatus(int wait_status) : m_wait_status(wait_status) {}

    // Exited normally with code 0.
    bool success() const;
    // The exit code, when the child exited normally.
    std::optional<int> code() const;
    // The signal that ended the child, when one did.
    std::optional<int> signal() const;
    bool core_dumped() const;

    int wait_status() const { return m_wait_status; }

private:
    int m_wait_status;
};

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)"; a signal without a
// known name reads "signal: 40".
std::string describe_exit_status(const ExitStatus& status);

// The symbolic name of a signal ("SIGKILL"), or empty when the number has no known name.
std::string signal_name(int signal_number);

// Everything a child wrote, read to the end of both streams, and how it ended.
struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

class ChildProcess {
public:
    // Starts the program. The error's text is the system's description of why it could not start
    // ("Permission denied (os error 13)"); its detail names the program.
    static Result<ChildProcess> spawn(const ProcessCommand& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills (SIGKILL) and reaps the child unless it was already reaped.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }

    // The parent's pipe ends; each is empty when its stream was not piped or was already taken.
    Fd take_stdin() { return std::move(m_stdin); }
    Fd take_stdout() { return std::move(m_stdout); }
    Fd take_stderr() { return std::move(m_stderr); }

    // Closes our end of a piped stdin (so a child reading it to the end can finish), then blocks until
    // the child ends and reaps it. Once reaped, answers the kept status again.
    Result<ExitStatus> wait();

    // Reaps the child if it has ended, without blocking; nothing while it still runs.
    Result<std::optional<ExitStatus>> try_wait();

    // Sends SIGKILL. A child that was already reaped is left alone and this succeeds.
    Result<void> kill();

    // Closes stdin if piped, reads stdout and stderr (those still held and piped) to their end without
    // blocking on either, then waits. Blocks until the child has ended and closed both streams.
    Result<ProcessOutput> wait_with_output();
    // The same, but kills and reaps the child when it has not ended and closed both streams by
    // `deadline`, and then answers nothing.
    Result<std::optional<ProcessOutput>> wait_with_output_until(std::chrono::steady_clock::time_point deadline);

private:
    ChildProcess(pid_t pid, Fd stdin_pipe, Fd stdout_pipe, Fd stderr_pipe);
    void kill_and_reap();

    pid_t m_pid = -1;
    std::optional<ExitStatus> m_status;  // set once reaped
    Fd m_stdin;
    Fd m_stdout;
    Fd m_stderr;
};
