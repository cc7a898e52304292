#include "session/session.hpp"

#include "base/net.hpp"
#include "recorder/session_recording.hpp"
#include "session/adb.hpp"

namespace session {

void session_stop(Session& session)
{
    recorder::session_stop_recording(*session.recorder, *session.app_handle, session.serial);
    session.stopping->store(true);  // before the shutdown, so the video thread's failed read sees it
    (void)shutdown_both(session.video_socket);
    if (session.audio_socket) (void)shutdown_both(*session.audio_socket);
    if (session.control_socket) session.control_socket->shutdown();
    session.server_process.kill_and_wait();
    remove_forward(session.serial, session.forward_port);
}

}  // namespace session
