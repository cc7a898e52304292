#pragma once
// fill_output_buffer: the output stream's data callback. It drains the PcmQueue at the phone's 48,000 Hz,
// converts to the device's rate by linear interpolation, applies the mute flag, maps the two channels
// onto the device's channel count and writes each sample in the device's format.
//
// Threads: runs on the output thread only. It reads the mute flag once per callback, without a lock,
// and then holds the queue's lock for the whole callback. It allocates nothing and does no I/O, so it
// never waits on anything but the queue's lock.

#include "audio/mute_flag.hpp"
#include "audio/pcm_queue.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace audio {

// The phone's sound rate.
inline constexpr std::uint32_t phone_rate = 48'000;
// Playback starts, and starts again after the queue ran dry, only with this many frames queued (40 ms).
inline constexpr std::size_t priming_frames = 1'920;

// The callback's state, kept between callbacks. Output thread only once the stream is built.
struct OutputResampler {
    std::uint16_t channels = 2;     // the device's, at least 1
    std::shared_ptr<MuteFlag> muted;
    std::shared_ptr<PcmQueue> queue;
    double step = 1.0;              // queue frames per device frame: 48,000 / device rate
    double position = 1.0;          // where the next device frame lies after `previous`, in queue frames
    StereoFrame previous;
    StereoFrame current;
    bool primed = false;            // false: silence until `priming_frames` are queued
};

// A resampler in its starting state for a device of this channel count and rate.
OutputResampler make_output_resampler(std::uint16_t channels, std::uint32_t device_rate, std::shared_ptr<MuteFlag> muted,
                                      std::shared_ptr<PcmQueue> queue);

// Fills the whole buffer of interleaved samples; a last frame may be shorter than the channel count.
// Instances exist for float (f32), std::int32_t (i32), std::int16_t (i16) and std::uint16_t (u16).
template <class Sample>
void fill_output_buffer(OutputResampler& resampler, std::span<Sample> buffer);

// One value x (nominally -1.0 … 1.0) as a sample of the device's format.
float to_f32_sample(float x);
std::int32_t to_i32_sample(float x);
std::int16_t to_i16_sample(float x);
std::uint16_t to_u16_sample(float x);

}  // namespace audio
