/*
 * Prefers the first listed range that plays the phone's rate in f32 with two or more channels, and
 * falls back to the device's default configuration otherwise. A fixed buffer is requested only
 * when the period bounds are known to include it.
 */
#include "audio/output_config.hpp"

#include "audio/output_resampler.hpp"

#include <algorithm>

namespace audio {

namespace {

std::optional<std::uint32_t> buffer_frames_for(const std::optional<BufferSizeRange>& range)
{
    // Bounds of 64 to 1024 give 256; unknown bounds or a minimum of 512 give none, and the device
    // picks.
    if (range && range->min <= fixed_buffer_frames && range->max >= fixed_buffer_frames) return fixed_buffer_frames;
    return std::nullopt;
}

bool plays_phone_sound(const SupportedOutputRange& range)
{
    return range.format == SampleFormat::F32 && range.channels >= 2 && range.min_rate <= phone_rate &&
           range.max_rate >= phone_rate;
}

}  // namespace

Result<OutputStreamConfig> choose_output_config(const Result<std::vector<SupportedOutputRange>>& ranges,
                                                const std::function<Result<DefaultOutputConfig>()>& default_config)
{
    if (ranges) {
        auto match = std::find_if(ranges->begin(), ranges->end(), plays_phone_sound);
        if (match != ranges->end())
            return OutputStreamConfig{match->channels, phone_rate, buffer_frames_for(match->buffer_size),
                                      SampleFormat::F32};
    }
    // A failed listing also ends up here, so a device whose ranges cannot be read still gets its
    // default.
    DefaultOutputConfig fallback = TRY(default_config());
    return OutputStreamConfig{fallback.channels, fallback.rate, buffer_frames_for(fallback.buffer_size), fallback.format};
}

Result<OutputStreamConfig> choose_output_config(const OutputDevice& device)
{
    return choose_output_config(device.supported_output_ranges(), [&] { return device.default_output_config(); });
}

}  // namespace audio
