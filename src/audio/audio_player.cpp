/*
 * Starts playback of the phone's sound. It picks a configuration for the device and wraps a shared
 * OutputResampler in a data callback typed for the chosen sample format. It then builds the stream
 * with on_output_error and starts it. The callback holds the resampler, so the resampler lives as
 * long as the stream, while the player keeps its own share of the queue beside the stream.
 */
#include "audio/audio_player.hpp"

#include "audio/output_config.hpp"
#include "audio/output_resampler.hpp"

#include <cstdio>

namespace audio {

namespace {

template <class Sample>
DataCallback callback_for(std::shared_ptr<OutputResampler> resampler)
{
    return [resampler = std::move(resampler)](OutputBuffer buffer) {
        fill_output_buffer<Sample>(*resampler, buffer.samples<Sample>());
    };
}

Result<DataCallback> data_callback(SampleFormat format, std::shared_ptr<OutputResampler> resampler)
{
    switch (format) {
    case SampleFormat::F32: return callback_for<float>(std::move(resampler));
    case SampleFormat::I32: return callback_for<std::int32_t>(std::move(resampler));
    case SampleFormat::I16: return callback_for<std::int16_t>(std::move(resampler));
    case SampleFormat::U16: return callback_for<std::uint16_t>(std::move(resampler));
    // Only these four formats have a fill routine here; a default configuration in i24 or f64, for
    // example, fails the open with this text.
    default: return fail("unsupported sample format " + std::string(sample_format_name(format)));
    }
}

}  // namespace

void on_output_error(const std::string& error)
{
    std::fprintf(stderr, "[audio] output error: %s\n", error.c_str());
}

Result<AudioPlayer> AudioPlayer::open(std::shared_ptr<MuteFlag> muted, std::shared_ptr<PcmQueue> queue)
{
    // Uses ALSA's default PCM; the check covers only a host that has none.
    std::optional<OutputDevice> device = default_host().default_output_device();
    if (!device) return fail("no default output device");
    return open(*device, std::move(muted), std::move(queue));
}

Result<AudioPlayer> AudioPlayer::open(const OutputDevice& device, std::shared_ptr<MuteFlag> muted,
                                      std::shared_ptr<PcmQueue> queue)
{
    OutputStreamConfig config = TRY(choose_output_config(device));
    auto resampler = std::make_shared<OutputResampler>(
        make_output_resampler(config.channels, config.rate, std::move(muted), queue));
    DataCallback data = TRY(data_callback(config.format, std::move(resampler)));
    OutputStream stream = TRY(device.build_output_stream(config, std::move(data), on_output_error));
    // A stream that fails to start is closed with the player.
    AudioPlayer player(std::move(stream), std::move(queue));
    // A failure here returns early, and the player's destructor closes the stream it was given.
    TRY(player.m_stream.play());
    return player;
}

void AudioPlayer::close()
{
    m_stream.close();
}

}  // namespace audio
