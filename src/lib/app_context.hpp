#pragma once
// The configuration record the program is built with: identity, window `main`, grants, updater settings,
// the window icon and the embedded page files.

#include "shell/config.hpp"

namespace lib {

// Builds the record around the embedded file table. Runs once, on the configuration thread. The build
// has already read the same configuration text, so this cannot fail but for lack of memory; a broken
// record is an internal fault and ends the process.
shell::Config generate_app_context(shell::EmbeddedFiles files);

}  // namespace lib
