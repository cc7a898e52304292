// The one rule by which video and sound place the phone's times on a file's clock, driven as the video
// drives it: a frame every 100 ms that arrives 10 ms after its time, each at least 1 us after the last.

#include "recorder/media_clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace recorder {
namespace {

constexpr std::int64_t ms = 1'000;
constexpr std::int64_t hour = 3'600'000 * ms;

struct Frame {
    std::int64_t phone;
    std::int64_t arrival;
};

std::vector<std::int64_t> place_all(const std::vector<Frame>& frames)
{
    MediaClock clock;
    std::vector<std::int64_t> placed;
    for (const auto& frame : frames) {
        const std::int64_t earliest = placed.empty() ? 0 : placed.back() + 1;
        placed.push_back(place_packet(clock, static_cast<std::uint64_t>(frame.phone),
                                      static_cast<std::uint64_t>(frame.arrival), earliest, earliest));
    }
    return placed;
}

TEST(MediaClock, AnOddTimeIsNudgedAndAJumpMovesTheClockOnlyWhenTheNextFrameAgrees)
{
    struct Row {
        const char* name;
        std::function<std::int64_t(int)> phone;    // frame i's time on the phone
        std::function<std::int64_t(int)> arrival;  // and its arrival here
        std::function<std::int64_t(int)> placed;   // where it should go
    };
    auto real = [](int i) { return i * 100 * ms; };
    auto on_time = [&](int i) { return real(i) + 10 * ms; };
    auto one_at_5 = [&](std::int64_t by) { return [=](int i) { return real(i) + (i == 5 ? by : 0); }; };
    auto from_5 = [&](std::int64_t by) { return [=](int i) { return real(i) + (i >= 5 ? by : 0); }; };
    const Row rows[] = {
        {"nothing odd", real, on_time, real},
        {"one frame 1 h early", one_at_5(-hour), on_time, real},
        {"one frame 100 ms early", one_at_5(-100 * ms), on_time, real},
        {"one frame 2^40 us late", one_at_5(std::int64_t{1} << 40), on_time, real},
        {"every second frame has the time of the one before", [&](int i) { return real(i - i % 2); }, on_time, real},
        {"every frame has the same time", [](int) { return 0; }, on_time, real},
        {"frames that arrive late in a burst keep their own times", real,
         [&](int i) { return i >= 5 && i <= 8 ? real(9) : on_time(i); }, real},
        {"the clock goes back 2 s for good: not a gap", from_5(-2'000 * ms), on_time, real},
        {"the clock jumps 10 s ahead for good while the computer slept: not filled", from_5(10'000 * ms), on_time, real},
        {"the clock jumps 300 ms ahead for good: taken as it comes after the frame that showed it", from_5(300 * ms),
         on_time, [&](int i) { return real(i) + (i >= 6 ? 300 * ms : 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Frame> frames;
        std::vector<std::int64_t> expected;
        for (int i = 0; i < 12; ++i) {
            frames.push_back({row.phone(i), row.arrival(i)});
            expected.push_back(row.placed(i));
        }
        EXPECT_EQ(place_all(frames), expected);
    }
}

}  // namespace
}  // namespace recorder
