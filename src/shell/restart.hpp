#pragma once
// What a restart of the program needs beside the toolkit: whether the program's file can run here, the
// previous program put back when it cannot, and the process made ready for exec (children reaped, every
// descriptor close-on-exec). Plain system calls; the main thread, which restarts.

#include "base/result.hpp"

#include <filesystem>

namespace shell {

// Whether `program` can be started in place of the running program: an executable file (on a mount
// that allows it) whose ELF class, byte order and machine are the running program's, a whole program
// that exec can start here (check_elf_program), and one that this system's loader loads with every
// library and symbol version it needs (check_program_loads). The error says why not. Blocks while the
// loader runs (up to its time limit).
Result<void> check_runnable(const std::filesystem::path& program);

// Puts the running program's own file (/proc/self/exe, which stays readable after its path was replaced)
// back at `program`, whole, with its own mode and flushed, through a hidden file renamed over it; the
// folder is flushed after the rename.
Result<void> put_back_running_program(const std::filesystem::path& program);

// Ends the process's children (WebKit's web and network processes) and reaps them, waiting up to two
// seconds before it kills those that remain: after exec nobody would wait for them, and they would stay
// as zombies of the new process.
void reap_children();

// Marks every descriptor above standard error close-on-exec: libraries open some without it (measured:
// nine, among them /dev/urandom, /proc/meminfo and cgroup files), and they would pass into the new process.
void close_descriptors_on_exec();

}  // namespace shell
