#pragma once
// Where one stream's packets go on a movie file's clock (microseconds, the phone's units; the file's
// time zero is its start_pts). The phone stamps every packet with its own clock; the computer's
// monotonic clock says when the packet arrived.
//
// A packet whose time the computer's clock cannot back, because it is earlier than the file's clock
// allows or later than its arrival could be, is an odd time: it is placed by its arrival instead and
// moves nothing, so the packets after it keep their own times. Only when the next packet agrees with
// the odd one has the phone's clock itself moved: a step back, or a step forward of half a second or
// more, then moves the stream's clock along (a jump is not filled), while a smaller step forward is
// taken as the phone tells it (the packets before it came slower than usual). Video and sound each keep one MediaClock per file and follow this one rule, so
// they stay together whatever the phone's clocks do. Pure logic; the file's owner serializes calls.

#include <cstdint>
#include <optional>

namespace recorder {

// How much later than its arrival allows a packet may be stamped before its time is odd: the jitter
// of a stream that the file's timing takes as it comes.
inline constexpr std::int64_t clock_margin_us = 40'000;
// A step forward of the phone's clock at least this large, confirmed by the next packet, is a jump
// the computer's clock did not see pass (the computer slept, the phone's clock was set): not filled.
inline constexpr std::int64_t clock_jump_us = 500'000;

struct MediaClock {
    // A packet's file time is its phone time less this.
    std::int64_t shift = 0;
    // The least arrival − file time of the packets placed at their own time: no packet comes faster,
    // so none can lie later than its arrival less this. Unknown until the first packet is placed.
    std::optional<std::int64_t> least_delay;
    // The shift that the last odd packet implied, until the next packet confirms or refutes it.
    std::optional<std::int64_t> candidate;
};

// Places a packet stamped `phone_time` that arrived at `arrival_us` and answers its file time. Its own
// time counts when it is at least `earliest` and arrival-backed; an odd packet goes to the later of
// `fallback` and the earliest time its arrival allows.
std::int64_t place_packet(MediaClock& clock, std::uint64_t phone_time, std::uint64_t arrival_us, std::int64_t earliest,
                          std::int64_t fallback);

}  // namespace recorder
