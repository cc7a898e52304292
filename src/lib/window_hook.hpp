#pragma once
// on_window_destroyed: when a window is destroyed, every session is taken out of the registry and
// stopped, one after the other, while the registry's lock is held, and the registry closes for good.
// When the process that runs the window's page ends under it (the shell then loads the page afresh), the
// sessions and the starts that the lost page showed are taken out and cancelled, and the hook returns at
// once: the sessions are stopped on a thread of their own, outside the registry's lock, the starts clean
// up on theirs, and the registry stays open for the new page. The window's destruction later waits for
// both, up to the start clean-up limit. Every other window event is ignored.

#include "shell/builder.hpp"

namespace lib {

void on_window_destroyed(const std::string& window, shell::WindowEvent event, const shell::AppHandle& app);

}  // namespace lib
