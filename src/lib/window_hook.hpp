#pragma once
// on_window_destroyed: when a window is destroyed (the shell has taken it off the screen by then), every
// session is taken out of the registry, which closes for good, and each is stopped on a thread of its
// own; the hook waits for those stops, and for the starts still running to clean up, up to the registry's
// clean-up limit, and then lets the program end even when `adb` still hangs in one of them.
// When the process that runs the window's page ends under it (the shell then loads the page afresh), the
// sessions and the starts that the lost page showed are taken out and cancelled, and the hook returns at
// once: the sessions are stopped on threads of their own, outside the registry's lock, the starts clean
// up on theirs, and the registry stays open for the new page. The window's destruction later waits for
// both, within the same limit. Every other window event is ignored.

#include "shell/builder.hpp"

namespace lib {

void on_window_destroyed(const std::string& window, shell::WindowEvent event, const shell::AppHandle& app);

}  // namespace lib
