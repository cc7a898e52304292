#pragma once
// on_window_destroyed: when a window is destroyed, or the process that runs its page ends under it (the
// page that showed the sessions is gone, and the shell loads it afresh), every session is taken out of
// the registry and stopped, one after the other, while the registry's lock is held. Every other window
// event is ignored.

#include "shell/builder.hpp"

namespace lib {

void on_window_destroyed(const std::string& window, shell::WindowEvent event, const shell::AppHandle& app);

}  // namespace lib
