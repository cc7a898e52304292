#pragma once
// Reads, from outside any player, which frame of a barcoded stream (bench/make_1080p.sh) is on an X
// display and since when: a thread grabs the band of the barcode from the screen through shared memory
// (XShmGetImage) about every millisecond, reads the frame number and records when each number first
// appeared. The same reader serves the program's window and a native player's, so their figures compare.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Where the picture of a width × height video lies on the screen, in screen pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The rectangle in which a player that keeps the aspect ratio shows a video in a window of this size
// (centred, as ffplay does).
ScreenRect fit_rect(int window_width, int window_height, int video_width, int video_height);

// One frame seen: its number in the stream and when it first appeared (CLOCK_MONOTONIC, µs).
struct Sighting {
    int frame = 0;
    std::uint64_t seen_us = 0;
};

class ScreenBarcodeReader {
public:
    // Starts reading the band of a video of video_width × video_height shown at `rect` on `display`.
    ScreenBarcodeReader(const std::string& display, ScreenRect rect, int video_width, int video_height);
    ~ScreenBarcodeReader();
    ScreenBarcodeReader(const ScreenBarcodeReader&) = delete;
    ScreenBarcodeReader& operator=(const ScreenBarcodeReader&) = delete;

    // Reads the screen once, now: the frame number on it, or -1 when the band does not read as a frame.
    int read_once();
    // Stops the thread and returns every frame seen, in order of appearance: a number counts once two
    // grabs in a row read it, and only when it is higher than every number counted before.
    std::vector<Sighting> stop();
    // Grabs taken, and grabs whose band did not read as one frame.
    std::size_t grabs() const;
    std::size_t unreadable() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
    std::jthread m_thread;
};

// CPU seconds (of a process tree, say), sampled about every 100 ms by a thread, so that the CPU time of
// any span can be read once it has stopped (linear between samples). The samples belong to the thread
// until stop() joins it.
class CpuSampler {
public:
    explicit CpuSampler(std::function<double()> read);
    ~CpuSampler();
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;
    void stop();
    // CPU seconds spent between the two times (CLOCK_MONOTONIC, µs).
    double cpu_seconds(std::uint64_t from_us, std::uint64_t to_us) const;

private:
    struct Sample {
        std::uint64_t at_us;
        double cpu;
    };
    double at(std::uint64_t time_us) const;
    std::vector<Sample> m_samples;
    std::function<double()> m_read;
    std::jthread m_thread;
};

}  // namespace bench
