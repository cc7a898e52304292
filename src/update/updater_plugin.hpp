#pragma once
// The updater as the page reaches it: the shell plug-in "updater", with the operations "check" and
// "download_and_install" (updater.hpp does the work).

#include "shell/plugin.hpp"

#include <memory>

namespace update {

// Checks for, downloads and installs updates from the configured endpoints.
std::unique_ptr<shell::Plugin> make_updater_plugin();

}  // namespace update
