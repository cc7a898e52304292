#pragma once
// choose_output_config: how the phone's 48,000 Hz stereo goes out on this computer's sound device.

#include "audio/alsa_output.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace audio {

// The device buffer, in frames per callback, whenever the device allows it.
inline constexpr std::uint32_t fixed_buffer_frames = 256;

// The first range (in the device's order) in f32 with at least 2 channels whose rates include 48,000:
// that channel count at 48,000 Hz in f32. A listing that failed counts as no match. Else the device's
// default configuration as it is, or its error. The buffer is a fixed 256 frames when the chosen range's
// (or default's) buffer range is known and includes 256, else the device's default. Pure: the default
// configuration is asked for only when no range matches.
Result<OutputStreamConfig> choose_output_config(const Result<std::vector<SupportedOutputRange>>& ranges,
                                                const std::function<Result<DefaultOutputConfig>()>& default_config);

// The same on a real device. Blocks while the device is opened and read.
Result<OutputStreamConfig> choose_output_config(const OutputDevice& device);

}  // namespace audio
