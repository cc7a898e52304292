#pragma once
// invoke_handler: the one entry from the page into the program. Matches the 13 command names exactly,
// runs send_control and set_muted at once on the main thread and every other command as a task, and sees
// that each call it takes gets exactly one answer.

#include "shell/app_handle.hpp"
#include "shell/call.hpp"

namespace lib {

// Called by the shell on the main thread. False (call untouched) for a name that is not a command.
bool invoke_handler(shell::Call& call, const shell::AppHandle& app);

}  // namespace lib
