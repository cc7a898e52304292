#pragma once
// Whether a program loads on this system, asked of this system's program loader itself: the program's
// interpreter (already checked to be the loader that started the running program, elf_identity.hpp) is
// run in its list mode over the program's file, which maps the program and every library it needs and
// checks every symbol version it asks for, as a start would, and then ends without relocating anything
// or running any of the program's code. A program built on a newer system than this one (a newer C
// library's symbol versions) or linked to a library that is not here fails there, in the loader's own
// words, instead of after it has replaced the program.
//
// Blocks while the loader runs, up to a time limit; any thread.

#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <string>

// How long the loader may take over its check; it needs milliseconds, even on a busy machine.
inline constexpr std::chrono::milliseconds program_loader_limit{10'000};

// Whether the program in `file`, which names `interpreter` (empty: a statically linked program, which
// loads nothing), loads here. `started_as` is the name it will be started by, which the loader's words
// use for it. The error is the loader's own words ("/opt/velacast/velacast: /lib/x86_64-linux-gnu/libc.so.6:
// version `GLIBC_2.99' not found (required by /opt/velacast/velacast)"), or why the loader gave none.
Result<void> check_program_loads(const std::filesystem::path& file, const std::string& interpreter,
                                 const std::filesystem::path& started_as,
                                 std::chrono::milliseconds limit = program_loader_limit);
