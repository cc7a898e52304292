#pragma once
// Reading what a test sound card played: raw interleaved f32 frames, the silent stretches in them and the
// frequency of a sine.

#include <cstddef>
#include <cstring>
#include <vector>

namespace audio_test {

struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

// The raw bytes as f32 samples.
inline std::vector<float> f32_samples(const std::vector<char>& bytes)
{
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Runs of samples that are all exact zeros, at least `min_length` long.
inline std::vector<Stretch> silent_stretches(const std::vector<float>& channel, std::size_t min_length)
{
    std::vector<Stretch> stretches;
    std::size_t start = 0;
    for (std::size_t index = 0; index <= channel.size(); ++index) {
        if (index < channel.size() && channel[index] == 0.0f) continue;
        if (index - start >= min_length) stretches.push_back({start, index});
        start = index + 1;
    }
    return stretches;
}

// The stretches between silences of at least `min_gap` samples: where something sounds.
inline std::vector<Stretch> sounding_stretches(const std::vector<float>& channel, std::size_t min_gap)
{
    std::vector<Stretch> stretches;
    std::size_t start = 0;
    for (const Stretch& silence : silent_stretches(channel, min_gap)) {
        if (silence.begin > start) stretches.push_back({start, silence.begin});
        start = silence.end;
    }
    if (channel.size() > start) stretches.push_back({start, channel.size()});
    return stretches;
}

// The longest of the stretches that lie within [begin, end); an empty one when there is none.
inline Stretch longest_within(const std::vector<Stretch>& stretches, std::size_t begin = 0,
                              std::size_t end = static_cast<std::size_t>(-1))
{
    Stretch found;
    for (const Stretch& stretch : stretches)
        if (stretch.begin >= begin && stretch.end <= end && stretch.size() > found.size()) found = stretch;
    return found;
}

// The frequency of a sine in `stretch`, from its rising zero crossings (interpolated), at `rate` samples
// per second; 0 without two crossings.
inline double frequency(const std::vector<float>& channel, Stretch stretch, double rate)
{
    std::vector<double> crossings;
    for (std::size_t index = stretch.begin + 1; index < stretch.end; ++index)
        if (channel[index - 1] < 0 && channel[index] >= 0)
            crossings.push_back(index - 1 + channel[index - 1] / (channel[index - 1] - channel[index]));
    if (crossings.size() < 2) return 0;
    return (crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

}  // namespace audio_test
