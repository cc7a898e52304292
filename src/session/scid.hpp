#pragma once
// The session id: a random 31-bit number that names the server's socket on the phone
// ("localabstract:scrcpy_" + 8 lower-case hex digits) and goes to the server as "scid=".

#include <cstdint>
#include <string>

namespace session {

// Draws an id: the low 31 bits of a keyed 64-bit hash of the system clock in nanoseconds, under a key
// from the operating system's random source, so two starts in the same nanosecond still differ.
std::uint32_t draw_scid();

// The id as exactly 8 lower-case hexadecimal digits.
std::string scid_text(std::uint32_t scid);

}  // namespace session
