#pragma once
// The program's start: sets up the shell (plug-ins, the session registry, the command dispatcher, the
// window-event hook, the configuration built on its own thread), runs the event loop on the calling
// thread, which must be the main thread, and ends the process with the loop's exit code.

#include "shell/builder.hpp"

namespace lib {

// The shell as the program sets it up: its plug-ins, the session registry, the command dispatcher and the
// window-event hook. Shared with tools that run the same program with more plug-ins.
shell::Builder make_builder();

// Builds the configuration record on a thread with an 8 MiB stack and waits for it. Ends the process
// with "unable to create thread with 8MiB stack" and the system's error when the thread cannot start.
shell::Config build_configuration();

// Builds and runs the application from a builder; never returns.
[[noreturn]] void run_with(shell::Builder builder);

[[noreturn]] void run();

}  // namespace lib
