#pragma once
// The plug-ins that the program adds to the shell.

#include "shell/plugin.hpp"

#include <memory>

namespace shell {

// Reveals files and folders in the file manager; opens URLs of the configured schemes.
std::unique_ptr<Plugin> make_opener_plugin();
// Writes text and images to the desktop clipboard.
std::unique_ptr<Plugin> make_clipboard_plugin();
// Restarts the program.
std::unique_ptr<Plugin> make_process_plugin();

}  // namespace shell
