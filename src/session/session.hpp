#pragma once
// The record of one running mirroring session, shared by reference count: the registry holds one
// reference, commands take a temporary one. The session's threads hold none; they own the connections
// themselves, and the record keeps duplicates of them, only to shut them down (which ends the threads'
// blocking reads) and, for control, to write messages.
//
// Built once, with designated initialisers, and immutable after start_session built it, except through the members' own locks: the control
// connection's mutex (control_connection.hpp) and the server process's (server_process.hpp). Those two
// are never held together. The stop mark, an atomic, is the one other thing that changes.

#include "audio/mute_flag.hpp"
#include "base/app_link.hpp"
#include "base/fd.hpp"
#include "recorder/recorder.hpp"
#include "session/control_connection.hpp"
#include "session/server_process.hpp"
#include "session/stop_mark.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace session {

struct Session {
    std::unique_ptr<ControlConnection> control_socket;  // null exactly when there is no control connection
    Fd video_socket;
    std::optional<Fd> audio_socket;  // present exactly when there is an audio connection
    std::shared_ptr<audio::MuteFlag> muted;           // never null
    std::shared_ptr<recorder::Recorder> recorder;     // never null
    std::shared_ptr<AppLink> app_handle;              // never null
    ServerProcess server_process;
    std::string serial;
    std::uint16_t forward_port;
    // Set by session_stop, read by the video thread (stop_mark.hpp); never null.
    std::shared_ptr<StopMark> stopping = std::make_shared<StopMark>(false);
};

// Stops a session, in this order: finishes its recording, shuts down the video, audio and control
// connections, kills the server process and waits for it, removes the adb forward. Ignores every error;
// calling it again, or from two threads at once, does no harm. Blocks while the process is waited for
// and adb removes the forward. Does not take the session out of the registry and does not wait for the
// session's threads: they end on their own once their connections are shut down.
void session_stop(Session& session);

}  // namespace session
