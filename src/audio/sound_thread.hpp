#pragma once
// The sound thread of a session with an audio connection. It owns the audio connection and blocks
// reading it; it ends when the stream ends (also when session_stop shuts the session's duplicate down)
// or fails, and then closes the connection. Detached; nobody joins it.

#include "audio/mute_flag.hpp"
#include "base/app_link.hpp"
#include "base/fd.hpp"

#include <memory>
#include <string>

namespace recorder {
class Recorder;
}

namespace audio {

void sound_thread_main(std::shared_ptr<AppLink> app, std::string serial, std::shared_ptr<MuteFlag> muted,
                       std::shared_ptr<recorder::Recorder> recorder, Fd audio_connection);

}  // namespace audio
