#include "audio/sound_thread.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace audio {

void sound_thread_main(std::shared_ptr<AppLink>, std::string, std::shared_ptr<MuteFlag>,
                       std::shared_ptr<recorder::Recorder>, Fd audio_connection)
{
    // FIXME: playback is not built yet. The stream is read and dropped so that the phone never stalls
    // on a full connection, and the thread still ends when the connection does.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t count = ::read(audio_connection.get(), buffer.data(), buffer.size());
        if (count > 0 || (count < 0 && errno == EINTR)) continue;
        return;
    }
}

}  // namespace audio
