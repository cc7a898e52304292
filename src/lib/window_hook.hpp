#pragma once
// on_window_destroyed: when a window is destroyed, every session is taken out of the registry and
// stopped, one after the other, while the registry's lock is held. Every other window event is ignored.

#include "shell/builder.hpp"

namespace lib {

void on_window_destroyed(const std::string& window, shell::WindowEvent event, const shell::AppHandle& app);

}  // namespace lib
