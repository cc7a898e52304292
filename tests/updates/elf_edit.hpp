#pragma once
// Changes a real program for this machine as a publisher's build could have made it: the program
// interpreter it names, a library it needs, a symbol version it asks for. Each edit rewrites a string in
// place (the new one no longer than the old, the rest filled with NULs), so everything else in the file
// stays where the linker put it; a failed assertion when the file has nothing to edit.

#include <string>

namespace updates_test {

// The program interpreter that `program` names.
std::string interpreter_of(const std::string& program);

// `program` naming `interpreter` as its program interpreter.
std::string with_interpreter(std::string program, const std::string& interpreter);

// `program` needing the library `to` in place of `from` (a DT_NEEDED entry of its dynamic section, and
// the version requirements on that library): "libasound.so.2" to "libasound.so.9".
std::string with_needed_library(std::string program, const std::string& from, const std::string& to);

// `program` asking for the symbol version `to` in place of `from` (an entry of its version requirements,
// with the name's hash that the loader compares first): "GLIBC_2.34" to "GLIBC_2.99".
std::string with_needed_version(std::string program, const std::string& from, const std::string& to);

}  // namespace updates_test
