#pragma once
// The signals that a failed write raises: SIGPIPE for a pipe or connection whose reader is gone, SIGXFSZ
// for a file that would pass the process's file-size limit (ulimit -f). The program ignores both from
// its start, so that such a write fails with an error (EPIPE, EFBIG) that the code reports, rather than
// ending the process; the child processes it starts get both back at their defaults.

#include <array>
#include <csignal>

inline constexpr std::array<int, 2> write_failure_signals{SIGPIPE, SIGXFSZ};

// Sets every write-failure signal to be ignored. Call once at the start, before any thread.
void ignore_write_failure_signals();
