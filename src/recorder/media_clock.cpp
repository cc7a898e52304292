#include "recorder/media_clock.hpp"

#include <algorithm>

namespace recorder {

namespace {

bool backed(const MediaClock& clock, std::int64_t time, std::int64_t arrival, std::int64_t earliest)
{
    return time >= earliest && (!clock.least_delay || time <= arrival - *clock.least_delay + clock_margin_us);
}

std::int64_t place_at(MediaClock& clock, std::int64_t time, std::int64_t arrival)
{
    const std::int64_t delay = arrival - time;
    clock.least_delay = clock.least_delay ? std::min(*clock.least_delay, delay) : delay;
    clock.candidate.reset();
    return time;
}

}  // namespace

std::int64_t place_packet(MediaClock& clock, std::uint64_t phone_time, std::uint64_t arrival_us, std::int64_t earliest,
                          std::int64_t fallback)
{
    const auto phone = static_cast<std::int64_t>(phone_time);
    const auto arrival = static_cast<std::int64_t>(arrival_us);
    if (backed(clock, phone - clock.shift, arrival, earliest)) return place_at(clock, phone - clock.shift, arrival);
    if (clock.candidate && backed(clock, phone - *clock.candidate, arrival, earliest)) {
        // Two packets agree: the phone's clock moved. A small step forward lowers the least delay (the
        // packets before it came slower than this one); anything else moves the clock along.
        const std::int64_t ahead = *clock.candidate - clock.shift;
        if (ahead <= 0 || ahead >= clock_jump_us) clock.shift = *clock.candidate;
        return place_at(clock, phone - clock.shift, arrival);
    }
    std::int64_t time = fallback;
    if (clock.least_delay) time = std::max(time, arrival - *clock.least_delay);
    clock.candidate = phone - time;
    return time;
}

}  // namespace recorder
