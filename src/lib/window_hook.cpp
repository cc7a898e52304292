#include "lib/window_hook.hpp"

#include "lib/app_state.hpp"
#include "session/session.hpp"

namespace lib {

void on_window_destroyed(const std::string&, shell::WindowEvent event, const shell::AppHandle& app)
{
    auto stop = [](session::Session& session) { session::session_stop(session); };
    // Runs on the main thread with the window already off the screen; the program ends once this returns,
    // within the registry's clean-up limit however long adb takes.
    if (event == shell::WindowEvent::Destroyed) app.state<AppState>().drain(stop);
    // Runs on the main thread: the window must go on answering, and the page load again, while the lost
    // page's sessions stop (adb may take its time) and its starts clean up, each on a thread of its own.
    else if (event == shell::WindowEvent::WebProcessTerminated) app.state<AppState>().page_lost(stop);
}

}  // namespace lib
