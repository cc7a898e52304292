/*
 * Turns queued phone frames into device samples. make_output_resampler fixes the channel count and
 * the step between device frames. Each fill_output_buffer call then walks the buffer one device
 * frame at a time. For each frame, next_value moves a fractional position over the queue, popping
 * frames as it passes them and interpolating between the last two. write_frame then spreads the
 * stereo value over the device's channels through the per-format converters. Position, both frames
 * and the primed state carry over from one callback to the next.
 */
#include "audio/output_resampler.hpp"

#include <algorithm>
#include <cmath>

namespace audio {

OutputResampler make_output_resampler(std::uint16_t channels, std::uint32_t device_rate, std::shared_ptr<MuteFlag> muted,
                                      std::shared_ptr<PcmQueue> queue)
{
    OutputResampler resampler;
    resampler.channels = std::max<std::uint16_t>(channels, 1);
    resampler.muted = std::move(muted);
    resampler.queue = std::move(queue);
    // Example: a 44,100 Hz device gives a step of about 1.088, so queue frames are passed slightly
    // faster than device frames are made; a 96,000 Hz device gives 0.5, two device frames per
    // queue frame.
    resampler.step = static_cast<double>(phone_rate) / device_rate;
    return resampler;
}

float to_f32_sample(float x)
{
    return x;
}

// Out-of-range float-to-integer conversion is undefined in C++, so the range is held in float first.
std::int32_t to_i32_sample(float x)
{
    float scaled = x * 2147483648.0f;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483648.0f) return INT32_MAX;
    if (scaled <= -2147483648.0f) return INT32_MIN;
    return static_cast<std::int32_t>(scaled);
}

std::int16_t to_i16_sample(float x)
{
    // x = 1.0 scales to 32,768, one past the largest int16, so the clamp turns it into 32,767; NaN
    // is caught first because it compares false with both bounds.
    float scaled = x * 32768.0f;
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::uint16_t to_u16_sample(float x)
{
    // Flipping the sign bit gives offset binary: -32,768 becomes 0, 0 becomes 32,768 and 32,767
    // becomes 65,535.
    return static_cast<std::uint16_t>(to_i16_sample(x) ^ 0x8000);
}

namespace {

template <class Sample>
Sample to_sample(float x);
template <>
float to_sample<float>(float x) { return to_f32_sample(x); }
template <>
std::int32_t to_sample<std::int32_t>(float x) { return to_i32_sample(x); }
template <>
std::int16_t to_sample<std::int16_t>(float x) { return to_i16_sample(x); }
template <>
std::uint16_t to_sample<std::uint16_t>(float x) { return to_u16_sample(x); }

// The stereo value of the next device frame; takes queue frames as the position passes them.
StereoFrame next_value(OutputResampler& resampler, PcmQueue::Locked& queue)
{
    if (!resampler.primed) {
        // Nothing is popped while unprimed, so the queue keeps filling until the threshold is
        // reached.
        if (queue.size() < priming_frames) return {};
        resampler.primed = true;
    }
    while (resampler.position >= 1.0) {
        if (queue.empty()) {
            // Position goes back to 1.0 so the first call after priming pops at once, and the
            // zeroed frames make the restart interpolate up from silence.
            resampler.primed = false;
            resampler.position = 1.0;
            resampler.previous = resampler.current = {};
            return {};
        }
        resampler.previous = resampler.current;
        resampler.current = queue.pop_front();
        resampler.position -= 1.0;
    }
    // p lies in [0, 1) because the loop above leaves position below 1.0.
    const float p = static_cast<float>(resampler.position);
    const StereoFrame& a = resampler.previous;
    const StereoFrame& b = resampler.current;
    resampler.position += resampler.step;
    return {a.left + (b.left - a.left) * p, a.right + (b.right - a.right) * p};
}

// Mono gets the mean of both channels; two or more get left, right and silence.
template <class Sample>
void write_frame(std::span<Sample> frame, StereoFrame value, std::size_t channels)
{
    if (channels == 1) {
        frame[0] = to_sample<Sample>((value.left + value.right) * 0.5f);
        return;
    }
    for (std::size_t index = 0; index < frame.size(); ++index) {
        float x = index == 0 ? value.left : index == 1 ? value.right : 0.0f;
        frame[index] = to_sample<Sample>(x);
    }
}

}  // namespace

template <class Sample>
void fill_output_buffer(OutputResampler& resampler, std::span<Sample> buffer)
{
    const bool muted = resampler.muted->load(std::memory_order_relaxed);
    PcmQueue::Locked queue = resampler.queue->lock();
    const std::size_t channels = std::max<std::size_t>(resampler.channels, 1);
    for (std::size_t start = 0; start < buffer.size(); start += channels) {
        StereoFrame value = next_value(resampler, queue);
        // The frame is still taken from the queue while muted, so the queue drains at the same
        // pace and unmuting resumes in step.
        if (muted) value = {};
        // A buffer length that is not a multiple of channels ends in a shorter frame: 5 samples on
        // 2 channels give frames at 0, 2 and 4, the last holding the left value only.
        write_frame(buffer.subspan(start, std::min(channels, buffer.size() - start)), value, channels);
    }
}

template void fill_output_buffer<float>(OutputResampler&, std::span<float>);
template void fill_output_buffer<std::int32_t>(OutputResampler&, std::span<std::int32_t>);
template void fill_output_buffer<std::int16_t>(OutputResampler&, std::span<std::int16_t>);
template void fill_output_buffer<std::uint16_t>(OutputResampler&, std::span<std::uint16_t>);

}  // namespace audio
