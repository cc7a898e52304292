/*
 * Tests the audio PCM queue and enqueue_pcm, which turns little-endian 16-bit stereo bytes into
 * float frames and trims a backlog to its newest frames. The pcm and numbered helpers build
 * payloads, and drain empties a queue under one lock so each test sees exactly what was queued.
 * The last two tests check the ring buffer itself: order across wrap-around and growth, and its
 * starting capacity.
 */
#include "audio/pcm_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using audio::PcmQueue;
using audio::StereoFrame;

// Little-endian bytes of the given 16-bit samples.
std::vector<std::uint8_t> pcm(std::initializer_list<std::int16_t> samples)
{
    // Low byte first, then high byte; for -16384 (0xC000) the mask and shift give 0x00 then 0xC0.
    std::vector<std::uint8_t> bytes;
    for (std::int16_t sample : samples) {
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xff));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    return bytes;
}

// A payload of `frames` frames whose left sample is the frame's number.
std::vector<std::uint8_t> numbered(std::size_t frames, std::size_t first = 0)
{
    // Each frame is 4 bytes with a zero right sample; the left value wraps modulo 32768 so it
    // stays a positive int16, e.g. frame 40000 carries 7232.
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = first; index < first + frames; ++index) {
        auto value = static_cast<std::uint16_t>(index % 32768);
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(value & 0xff), static_cast<std::uint8_t>(value >> 8), 0, 0});
    }
    return bytes;
}

// One lock is held for the whole loop, so no frame can arrive between the empty check and the pop.
std::vector<StereoFrame> drain(PcmQueue& queue)
{
    auto locked = queue.lock();
    std::vector<StereoFrame> frames;
    while (!locked.empty()) frames.push_back(locked.pop_front());
    return frames;
}

TEST(EnqueuePcm, TakesWholeLittleEndianFramesScaledBy2ToTheMinus15)
{
    struct Row {
        const char* name;
        std::vector<std::uint8_t> payload;
        std::vector<StereoFrame> frames;
    };
    // In the 10-byte row, 0x4000 gives 0.5, 0xC000 gives -0.5, then 0 and 0x2000 (0.25); the
    // trailing 0xFF 0x7F is half a frame and is dropped.
    const Row rows[] = {
        {"empty", {}, {}},
        {"3 bytes queue nothing", {1, 2, 3}, {}},
        {"left then right", pcm({16384, -16384}), {{0.5f, -0.5f}}},
        {"extremes", pcm({-32768, 32767}), {{-1.0f, 32767.0f / 32768.0f}}},
        {"little-endian", {0x01, 0x00, 0x00, 0x01}, {{1.0f / 32768, 256.0f / 32768}}},
        {"10 bytes queue 2 frames and ignore 2", {0, 0x40, 0, 0xc0, 0, 0, 0, 0x20, 0xff, 0x7f}, {{0.5f, -0.5f}, {0.0f, 0.25f}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PcmQueue queue;
        audio::enqueue_pcm(queue, row.payload);
        EXPECT_EQ(drain(queue), row.frames);
    }
}

// For the 7,201 row, 6241 + 960 = 7201 frames exceed 7200, so 1920 remain, running from frame 5281
// to frame 7200.
TEST(EnqueuePcm, TrimsToTheNewest1920OnlyAbove7200)
{
    struct Row {
        const char* name;
        std::size_t queued_before;
        std::size_t packet;
        std::size_t left;
    };
    const Row rows[] = {
        {"exactly 7,200 stays", 6240, 960, 7200},
        {"7,201 is cut", 6241, 960, 1920},
        {"one packet above the limit", 0, 7201, 1920},
        {"a packet larger than the room", 0, 20000, 1920},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PcmQueue queue;
        audio::enqueue_pcm(queue, numbered(row.queued_before));
        audio::enqueue_pcm(queue, numbered(row.packet, row.queued_before));
        std::vector<StereoFrame> frames = drain(queue);
        ASSERT_EQ(frames.size(), row.left);
        // The newest frames stay: the last one queued is last.
        std::size_t last = row.queued_before + row.packet - 1;
        // Frame numbers below 32768 divide exactly by 32768 as floats, so exact equality holds.
        EXPECT_EQ(frames.back().left, static_cast<float>(last % 32768) / 32768.0f);
        // The oldest survivor is left frames back from the last, e.g. 7200 + 1 - 1920 = 5281.
        EXPECT_EQ(frames.front().left, static_cast<float>((last + 1 - row.left) % 32768) / 32768.0f);
    }
}

// Three rounds of two pushes and two pops move the head across the end of a 4-slot ring; nine
// pushes then force it to grow to 16 slots.
TEST(PcmQueue, KeepsOrderAcrossTheRingsEndAndWhenItGrows)
{
    PcmQueue queue(4);
    auto locked = queue.lock();
    for (int round = 0; round < 3; ++round) {
        locked.push_back({1.0f * round, 0});
        locked.push_back({1.0f * round + 0.5f, 0});
        EXPECT_EQ(locked.pop_front().left, 1.0f * round);
        EXPECT_EQ(locked.pop_front().left, 1.0f * round + 0.5f);
    }
    for (int index = 0; index < 9; ++index) locked.push_back({1.0f * index, 0});
    EXPECT_EQ(locked.capacity(), 16u);
    for (int index = 0; index < 9; ++index) EXPECT_EQ(locked.pop_front().left, 1.0f * index);
    EXPECT_TRUE(locked.empty());
}

// 14400 is twice the 7200-frame trim limit.
TEST(PcmQueue, HasRoomFor14400FramesFromTheStart)
{
    PcmQueue queue;
    EXPECT_EQ(queue.lock().capacity(), 14400u);
}

}  // namespace
