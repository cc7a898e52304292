#pragma once
// The sound thread of a session with an audio connection.
//
// It owns the audio connection and blocks reading it through a 64 KiB buffer: first the codec id, then
// framed PCM packets. For raw PCM it opens the computer's default sound output (AudioPlayer), whose own
// output thread drains the session's PcmQueue, and emits one `audio-status`: "playing" once the sound
// plays, or "unavailable" with the reason (no event when the codec id never arrives whole). Each PCM
// packet goes into the queue and then, with the queue's lock released, to the recording.
//
// It stops on its own, never from outside: when the stream ends (also when session_stop shuts the
// session's duplicate of the connection down) or a read fails. It then closes the output (joining its
// thread), gives up the queue and closes the connection. Detached; nobody joins it.

#include "audio/mute_flag.hpp"
#include "base/app_link.hpp"
#include "base/fd.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace recorder {
class Recorder;
}

namespace audio {

// The read buffer in front of the audio connection.
inline constexpr std::size_t sound_read_buffer_size = 64 * 1024;

// The largest PCM packet the thread accepts (87 s of the phone's sound; the phone sends a few
// milliseconds at a time). A larger size means a broken stream and ends it instead of becoming an
// allocation of up to 4 GiB.
inline constexpr std::uint32_t max_sound_payload = 16 * 1024 * 1024;

// Everything the sound thread is handed by start_session and owns from then on.
struct SoundStream {
    std::shared_ptr<AppLink> app;
    std::string serial;
    std::shared_ptr<MuteFlag> muted;
    std::shared_ptr<recorder::Recorder> recorder;
    Fd audio;
};

// The thread body: runs run_sound_stream.
void sound_thread_main(std::shared_ptr<AppLink> app, std::string serial, std::shared_ptr<MuteFlag> muted,
                       std::shared_ptr<recorder::Recorder> recorder, Fd audio_connection);

// The whole life of the sound thread. Returns when the stream has ended and the output is closed.
void run_sound_stream(SoundStream stream);

}  // namespace audio
