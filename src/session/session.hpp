#pragma once
// The record of one running mirroring session, shared by reference count between the registry, the
// commands that found it and the session's own threads.

#include "audio/mute_flag.hpp"

#include <memory>
#include <string>

namespace session {

struct Session {
    std::shared_ptr<audio::MuteFlag> mute = std::make_shared<audio::MuteFlag>(false);
    std::string serial;
};

// Stops a session: finishes its recording, shuts its connections, ends the server and removes the
// forward. Ignores every error; calling it again does no harm.
void session_stop(Session& session);

}  // namespace session
