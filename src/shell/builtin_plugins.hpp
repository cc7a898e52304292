#pragma once
// The shell's own operations for the page: the application's version, event subscription and the window
// operations.

#include "shell/plugin.hpp"

#include <memory>
#include <vector>

namespace shell {

std::vector<std::unique_ptr<Plugin>> builtin_plugins();

}  // namespace shell
