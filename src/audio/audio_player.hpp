#pragma once
// AudioPlayer: the sound thread's playback side. It owns the output stream on the computer's default
// sound device and shares the PcmQueue with the stream's callback, which drains it (fill_output_buffer).
//
// Threads: opened and closed by the sound thread. The stream's output thread runs from open() until
// close() (or destruction), which stops and joins it.

#include "audio/alsa_output.hpp"
#include "audio/mute_flag.hpp"
#include "audio/pcm_queue.hpp"
#include "base/result.hpp"

#include <memory>
#include <string>

namespace audio {

class AudioPlayer {
public:
    // Opens the default device with choose_output_config, builds the stream with the fill_output_buffer of
    // its format and on_output_error, and starts it. Errors: the facility's text, or "unsupported sample
    // format {}" with the short name of a format other than f32, i32, i16 and u16.
    static Result<AudioPlayer> open(std::shared_ptr<MuteFlag> muted, std::shared_ptr<PcmQueue> queue);

    // The same on a given device.
    static Result<AudioPlayer> open(const OutputDevice& device, std::shared_ptr<MuteFlag> muted,
                                    std::shared_ptr<PcmQueue> queue);

    // Stops the output thread and closes the device; the callback's share of the queue goes with it.
    void close();

private:
    AudioPlayer(OutputStream stream, std::shared_ptr<PcmQueue> queue)
        : m_stream(std::move(stream)), m_queue(std::move(queue))
    {
    }

    OutputStream m_stream;
    std::shared_ptr<PcmQueue> m_queue;
};

// The stream's error callback: writes "[audio] output error: {}" and a line feed to stderr.
void on_output_error(const std::string& error);

}  // namespace audio
