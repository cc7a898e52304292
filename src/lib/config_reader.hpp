#pragma once
// Reads the application configuration (config/app.json) and the window grants (config/capabilities.json)
// into the shell's configuration record. The build runs the same reader over the same text, so a record
// built into the program always reads.

#include "base/result.hpp"
#include "shell/config.hpp"

#include <string_view>

namespace lib {

// Identity, windows, grants and updater settings; the icon and the embedded files are added by the caller.
// Errors name what is wrong ("window `main`: width must be a positive integer", ...).
Result<shell::Config> read_config(std::string_view app_json, std::string_view capabilities_json);

}  // namespace lib
