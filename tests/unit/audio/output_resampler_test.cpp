/*
 * Tests fill_output_buffer and the sample conversions. Player owns a mute flag and a queue of
 * stereo frames, and it builds a resampler for a device's channel count and rate that shares both.
 * push appends ramp frames with a running index, and play fills a buffer preset to 123 so that any
 * sample left unwritten stands out. The cases cover priming at 1920 queued frames, linear
 * interpolation at a step of 48000 / rate, channel mapping, the reset after running dry, muting,
 * and the integer formats.
 */
#include "audio/output_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using audio::StereoFrame;

// Frame k of the ramp: (k + 1, -(k + 1)). Interpolated at rate step s, device frame n reads (n·s, -n·s):
// the first frame after priming interpolates from silence, so the ramp passes through zero.
StereoFrame ramp(std::size_t k)
{
    // Starts at 1, not 0, so queue frame 0 is told apart from the silent frame that output begins
    // with.
    return {static_cast<float>(k + 1), -static_cast<float>(k + 1)};
}

struct Player {
    // The resampler is built from these same pointers, so storing to muted or pushing to queue
    // here reaches it.
    std::shared_ptr<audio::MuteFlag> muted = std::make_shared<audio::MuteFlag>(false);
    std::shared_ptr<audio::PcmQueue> queue = std::make_shared<audio::PcmQueue>();
    audio::OutputResampler resampler;
    // Running index, so later pushes go on with the ramp. After push(1920), push(2) adds frames
    // 1920 and 1921, whose values are 1921 and 1922.
    std::size_t pushed = 0;

    explicit Player(std::uint16_t channels = 2, std::uint32_t rate = 48000)
        : resampler(audio::make_output_resampler(channels, rate, muted, queue))
    {
    }

    void push(std::size_t frames, StereoFrame (*frame)(std::size_t) = ramp)
    {
        auto locked = queue->lock();
        for (std::size_t index = 0; index < frames; ++index) locked.push_back(frame(pushed++));
    }

    std::size_t queued() { return queue->lock().size(); }

    template <class Sample = float>
    std::vector<Sample> play(std::size_t samples)
    {
        // 123 is never produced for these inputs, so an unwritten sample fails the comparisons.
        std::vector<Sample> buffer(samples, Sample{123});
        audio::fill_output_buffer<Sample>(resampler, buffer);
        return buffer;
    }
};

TEST(FillOutputBuffer, StaysSilentAndTakesNothingUntil1920FramesAreQueued)
{
    Player player;
    player.push(1919);
    // With 1919 frames queued, the output is all silence and nothing is taken from the queue.
    EXPECT_EQ(player.play(2 * 512), std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(player.queued(), 1919u);
    EXPECT_FALSE(player.resampler.primed);

    player.push(1);
    std::vector<float> out = player.play(2 * 512);
    EXPECT_TRUE(player.resampler.primed);
    // 512 device frames take 512 queue frames, leaving 1408. The output still lags one frame
    // behind: device frame n plays queue frame n - 1.
    EXPECT_EQ(player.queued(), 1920u - 512);
    // One frame behind the queue, starting from silence.
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    for (std::size_t n = 1; n < 512; ++n) {
        EXPECT_EQ(out[2 * n], ramp(n - 1).left);
        EXPECT_EQ(out[2 * n + 1], ramp(n - 1).right);
    }
}

TEST(FillOutputBuffer, InterpolatesLinearlyAtTheDevicesRate)
{
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::size_t max_taken_per_frame;
    };
    const Row rows[] = {
        {"44.1 kHz takes two queue frames for one now and then", 44100, 2},
        {"48 kHz takes one per frame", 48000, 1},
        {"96 kHz takes one every second frame", 96000, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Player player(2, row.rate);
        // Queue frames per device frame: 48000 / 44100 is about 1.088, so now and then two are
        // taken; 96000 gives 0.5.
        const double step = 48000.0 / row.rate;
        player.push(4000);
        std::size_t frames = 1000;
        std::vector<float> out;
        std::size_t most_taken = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            std::size_t before = player.queued();
            std::vector<float> one = player.play(2);
            most_taken = std::max(most_taken, before - player.queued());
            out.insert(out.end(), one.begin(), one.end());
        }
        for (std::size_t n = 0; n < frames; ++n) {
            // Because the ramp is linear and starts from silence at 0, device frame n must read n
            // * step. At 44.1 kHz, frame 10 reads about 10.884.
            ASSERT_NEAR(out[2 * n], n * step, 1e-3) << "frame " << n;
            ASSERT_NEAR(out[2 * n + 1], -(n * step), 1e-3) << "frame " << n;
        }
        // Frames taken come to floor((frames - 1) * step) + 1. For 1000 frames at 44.1 kHz that is
        // floor(999 * 1.0884) + 1 = 1088, and at 96 kHz it is 499 + 1 = 500; the 1e-9 keeps an
        // exact product such as 999 * 1.0 from flooring one short.
        EXPECT_EQ(most_taken, row.max_taken_per_frame);
        // Queue frames taken: those up to the position of the last device frame.
        EXPECT_EQ(4000 - player.queued(), static_cast<std::size_t>(std::floor((frames - 1) * step + 1e-9)) + 1);
    }
}

TEST(FillOutputBuffer, MapsStereoOntoTheDevicesChannels)
{
    struct Row {
        const char* name;
        std::uint16_t channels;
        std::size_t samples;
        std::vector<float> second_frame_on;  // what follows the first, silent frame
    };
    // The second device frame plays queue frame 0: (1, -1); the third (2, -2).
    const Row rows[] = {
        {"mono gets the mean", 1, 3, {0.0f, 0.0f}},
        {"6 channels get left, right and four zeros", 6, 18, {1, -1, 0, 0, 0, 0, 2, -2, 0, 0, 0, 0}},
        {"stereo", 2, 6, {1, -1, 2, -2}},
        {"7 samples on stereo: the last frame only left", 2, 7, {1, -1, 2, -2, 3}},
    };
    // Mono gets the mean of (1, -1), which is 0, so its row is all zeros; the mono test below uses
    // unequal channels. With 7 samples on stereo, the last partial frame gets only the left value
    // of queue frame 2, which is 3.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Player player(row.channels);
        player.push(1920);
        std::vector<float> out = player.play(row.samples);
        std::vector<float> rest(out.begin() + row.channels, out.end());
        // The first device frame is silent on every channel, whatever the channel count.
        EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + row.channels), std::vector<float>(row.channels, 0.0f));
        EXPECT_EQ(rest, row.second_frame_on);
    }
}

TEST(FillOutputBuffer, MonoIsTheMeanOfLeftAndRight)
{
    Player player(1);
    player.push(1920, [](std::size_t k) { return StereoFrame{0.25f * k, 0.75f * k}; });
    // Frame k is (0.25k, 0.75k), so the mean is 0.5k. Device frames 1 and 2 play queue frames 0
    // and 1, giving 0 and 0.5; frame 3 plays queue frame 2 and gives 1.0.
    EXPECT_EQ(player.play(4), (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f}));
}

TEST(FillOutputBuffer, SevenSamplesOnStereoTakeFourQueueFrames)
{
    Player player;
    player.push(1920);
    player.play(7);
    // 7 samples make three full frames and one partial frame, and the partial frame still takes a
    // queue frame: 1920 - 4 = 1916.
    EXPECT_EQ(player.queued(), 1916u);
}

TEST(FillOutputBuffer, RunningDryMidCallbackSilencesTheRestUntil1920AreQueuedAgain)
{
    Player player;
    player.push(1920);
    std::vector<float> out = player.play(2 * 3000);
    for (std::size_t n = 1; n < 1920; ++n) ASSERT_EQ(out[2 * n], ramp(n - 1).left) << n;
    // From device frame 1920 on, the queue is dry and the rest of the buffer is silence.
    for (std::size_t n = 1920; n < 3000; ++n) ASSERT_EQ(out[2 * n], 0.0f) << n;
    EXPECT_FALSE(player.resampler.primed);
    // Running dry puts the resampler back to its unprimed start: position 1.0 and both frames
    // silent.
    EXPECT_EQ(player.resampler.position, 1.0);
    EXPECT_EQ(player.resampler.previous, StereoFrame{});
    EXPECT_EQ(player.resampler.current, StereoFrame{});

    player.push(1919);
    EXPECT_EQ(player.play(2 * 256), std::vector<float>(2 * 256, 0.0f));
    player.push(1);
    out = player.play(2 * 3);
    // After priming again, output again begins with one silent frame and then goes on at
    // ramp(1920), the first frame of the new push.
    EXPECT_EQ(out, (std::vector<float>{0, 0, ramp(1920).left, ramp(1920).right, ramp(1921).left, ramp(1921).right}));
}

TEST(FillOutputBuffer, MutedPlaysSilenceAndDrainsTheQueueAtTheNormalRate)
{
    Player player;
    player.push(4000);
    player.play(2 * 256);
    player.muted->store(true);
    EXPECT_EQ(player.play(2 * 256), std::vector<float>(2 * 256, 0.0f));
    // Muted frames still take queue frames at the normal rate, so 256 played plus 256 muted leave
    // 4000 - 512.
    EXPECT_EQ(player.queued(), 4000u - 512);
    player.muted->store(false);
    std::vector<float> out = player.play(2);
    EXPECT_EQ(out, (std::vector<float>{ramp(511).left, ramp(511).right})) << "goes on where the queue is";
}

TEST(FillOutputBuffer, WritesTheDevicesIntegerFormats)
{
    Player player(4);
    player.push(1920, [](std::size_t) { return StereoFrame{0.5f, -0.5f}; });
    // Copies of one resampler, so each format sees the same first two frames.
    audio::OutputResampler start = player.resampler;
    std::vector<std::uint16_t> u16(8);
    audio::fill_output_buffer<std::uint16_t>(player.resampler, u16);
    // The first frame is silence, 32768 on all four channels. The second is left 0.5 → 32768 +
    // 16384 = 49152 and right -0.5 → 16384, while the two extra channels stay at 32768.
    EXPECT_EQ(u16, (std::vector<std::uint16_t>{32768, 32768, 32768, 32768, 49152, 16384, 32768, 32768}));

    player.push(2, [](std::size_t) { return StereoFrame{0.5f, -0.5f}; });
    player.resampler = start;
    std::vector<std::int16_t> i16(8);
    audio::fill_output_buffer<std::int16_t>(player.resampler, i16);
    EXPECT_EQ(i16, (std::vector<std::int16_t>{0, 0, 0, 0, 16384, -16384, 0, 0}));

    player.push(2, [](std::size_t) { return StereoFrame{0.5f, -0.5f}; });
    player.resampler = start;
    std::vector<std::int32_t> i32(8);
    audio::fill_output_buffer<std::int32_t>(player.resampler, i32);
    // 0.5 scaled by 2^31 gives 1 << 30.
    EXPECT_EQ(i32, (std::vector<std::int32_t>{0, 0, 0, 0, 1 << 30, -(1 << 30), 0, 0}));
}

TEST(SampleConversion, MatchesTheTable)
{
    struct Row {
        const char* name;
        float x;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 32767/32768 gives 32767 × 65536 = 2147418112 for i32. -1.9/32768 scales to -1.9 for i16,
    // which is truncated to -1, and to 32767 for u16; i32 gets -124518.4, truncated to -124518.
    // 1.0 would overflow the signed types and is held at their maximum.
    const Row rows[] = {
        {"-1.0", -1.0f, -32768, 0, INT32_MIN},
        {"32767/32768", 32767.0f / 32768.0f, 32767, 65535, 2147418112},
        {"0.0", 0.0f, 0, 32768, 0},
        {"1.0 is held to the top", 1.0f, 32767, 65535, INT32_MAX},
        {"beyond -1 is held to the bottom", -3.0f, -32768, 0, INT32_MIN},
        {"truncates toward zero", -1.9f / 32768.0f, -1, 32767, -124518},
        {"NaN gives zero", nan, 0, 32768, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(audio::to_i16_sample(row.x), row.i16);
        EXPECT_EQ(audio::to_u16_sample(row.x), row.u16);
        EXPECT_EQ(audio::to_i32_sample(row.x), row.i32);
        // NaN is left out because NaN never compares equal to itself, even when passed through
        // unchanged.
        if (!std::isnan(row.x)) {
            EXPECT_EQ(audio::to_f32_sample(row.x), row.x);
        }
    }
}

}  // namespace
