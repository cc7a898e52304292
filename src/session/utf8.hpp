#pragma once
// UTF-8 checks for bytes that come from the phone or the server process.

#include <string>
#include <string_view>

namespace session {

bool is_valid_utf8(std::string_view bytes);

// The bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace session
