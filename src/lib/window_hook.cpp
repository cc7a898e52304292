#include "lib/window_hook.hpp"

#include "lib/app_state.hpp"
#include "session/session.hpp"

namespace lib {

void on_window_destroyed(const std::string&, shell::WindowEvent event, const shell::AppHandle& app)
{
    if (event != shell::WindowEvent::Destroyed && event != shell::WindowEvent::WebProcessTerminated) return;
    app.state<AppState>().drain([](session::Session& session) { session::session_stop(session); });
}

}  // namespace lib
