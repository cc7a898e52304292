#pragma once
// The system's own words for an errno, in the form the user sees inside our texts:
// "No such file or directory (os error 2)".

#include <string>

std::string os_error_text(int error_number);

// The text for a read that met the end of its stream before it had all its bytes.
inline constexpr const char* unexpected_eof_text = "failed to fill whole buffer";
