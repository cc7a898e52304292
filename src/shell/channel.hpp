#pragma once
// The shell's raw-byte channel to the page is the neutral PageChannel (base/app_link.hpp), so the
// modules below the application hold the shell's channels without knowing the shell.

#include "base/app_link.hpp"

namespace shell {

using Channel = ::PageChannel;

}  // namespace shell
