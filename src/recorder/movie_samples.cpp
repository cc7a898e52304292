#include "recorder/movie_samples.hpp"

#include "base/big_endian.hpp"
#include "recorder/annexb.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace recorder {

namespace {

constexpr std::uint64_t microseconds = 1'000'000;
constexpr std::uint64_t gap_tolerance_us = 40'000;
// A sound card and the phone's clock drift apart by far less than 1 % of the time that passes, and by
// far less than 10 ms from one packet to the next: sound that falls behind its stamps faster has a
// clock that moved.
constexpr std::int64_t max_drift_divisor = 100;
constexpr std::int64_t max_drift_step_us = 10'000;
constexpr std::uint64_t max_u32 = UINT32_MAX;
// moov's 32-bit size: its tables grow by at most 24 bytes per video sample (stts, stss, stsz, co64)
// and 20 per sound chunk (stsc, co64); the rest of it stays far below the allowance for boxes.
constexpr std::uint64_t box_allowance = 256 * 1024;
constexpr std::uint64_t table_headroom = 256ull * 1024 * 1024;

bool is_parameter_or_delimiter(std::span<const std::uint8_t> unit)
{
    const auto type = nal_type(unit);
    return type == nal_type_sps || type == nal_type_pps || type == nal_type_access_unit_delimiter;
}

// Frames that `duration_us` spans at 48 kHz, rounded down. Computed wide so that an absurd time
// from the phone cannot wrap around into a small count.
std::uint64_t frames_in(std::uint64_t duration_us)
{
    const unsigned __int128 frames = static_cast<unsigned __int128>(duration_us) * sound_time_scale / microseconds;
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(frames, UINT64_MAX / sound_frame_bytes));
}

std::uint64_t table_bytes(std::uint64_t samples, std::uint64_t chunks, const MovieFile& file)
{
    return samples * 24 + chunks * 20 + file.sps.size() + file.pps.size() + box_allowance;
}

std::uint64_t chunk_count(const MovieFile& file)
{
    return file.sound_track ? file.sound_track->chunks.size() : 0;
}

// The video's media duration once the samples so far end with one that lies `step` ticks after the
// last: the steps between samples, then the last sample's duration.
std::uint64_t video_duration_with(const MovieFile& file, std::uint64_t step)
{
    return file.samples.empty() ? 3000 : file.video_steps + step + std::min<std::uint64_t>(step, max_last_sample_ticks);
}

// Zero frames for a gap, written out: chunks of at most a second each, in their place in the file.
Result<void> write_silence(MovieFile& file, std::uint64_t frames)
{
    SoundTrack& track = *file.sound_track;
    const std::uint64_t start = file.write_pos;
    for (std::uint64_t done = 0; done < frames;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames - done, silence_chunk_frames));
        track.chunks.push_back({start + done * sound_frame_bytes, piece});
        track.total_frames += piece;
        done += piece;
    }
    TRY(file.file_writer.write_zeros(frames * sound_frame_bytes));
    file.write_pos += frames * sound_frame_bytes;
    return {};
}

// How a sound packet goes into the track: the frames of silence before it, the bytes it loses before
// the start, the frames it loses because the sound ran ahead of its stamps, and the track's state
// afterwards.
struct SoundPlan {
    std::uint64_t silence = 0;
    std::uint64_t skip = 0;
    std::uint64_t drop = 0;  // frames, of this packet and those after it
    MediaClock clock;
    std::optional<std::int64_t> ahead_of_stamps;
    std::int64_t aligned_at = 0;
};

// Whether frames that ran `ahead` of their packet's stamp did so because the sound card and the phone's
// clock drift apart: by more than the gap rule's tolerance, no faster than a drift can, and by a small
// step from the packet before. Stamps that stand still, jump back or fall behind fast have moved, and
// are handled as the clock rule says.
bool drifted_behind(const SoundTrack& track, std::int64_t ahead, std::int64_t own)
{
    return track.total_frames > 0 && track.frames_to_drop == 0 && track.ahead_of_stamps &&
           ahead > static_cast<std::int64_t>(gap_tolerance_us) && ahead - *track.ahead_of_stamps < max_drift_step_us &&
           ahead * max_drift_divisor <= own - track.aligned_at;
}

SoundPlan plan_sound(const MovieFile& file, std::uint64_t t, std::uint64_t arrival_us)
{
    const SoundTrack& track = *file.sound_track;
    const auto start = static_cast<std::int64_t>(file.start_pts);
    const auto expected = start + static_cast<std::int64_t>(track.total_frames * microseconds / sound_time_scale);
    const auto tolerance = static_cast<std::int64_t>(gap_tolerance_us);
    const std::int64_t own = static_cast<std::int64_t>(t) - track.clock.shift;
    SoundPlan plan{.drop = track.frames_to_drop, .clock = track.clock, .aligned_at = track.aligned_at};
    // Until the sound's first packet is placed at its own time, the video's delay tells how late a
    // packet may be stamped; the sound's own delay replaces it then.
    const bool borrowed = !plan.clock.least_delay;
    if (borrowed) plan.clock.least_delay = file.video_clock.least_delay;
    // Sound that drifted behind its stamps is placed at them, and the frames it ran ahead dropped, as
    // sound that drifted ahead of them gets silence for the gap; otherwise a packet up to the tolerance
    // before the frames so far goes on from them.
    const bool drifted = drifted_behind(track, expected - own, own);
    const std::int64_t earliest = drifted ? own
                                  : track.total_frames == 0 ? start - static_cast<std::int64_t>(max_sound_lead_us)
                                                            : expected - tolerance;
    std::int64_t time = place_packet(plan.clock, t, arrival_us, earliest, expected);
    if (borrowed && plan.clock.candidate) plan.clock.least_delay.reset();
    else if (borrowed) plan.clock.least_delay = static_cast<std::int64_t>(arrival_us) - time;
    if (track.total_frames == 0 || plan.clock.shift != track.clock.shift) plan.aligned_at = time;
    if (drifted && !plan.clock.candidate) {
        plan.drop = frames_in(static_cast<std::uint64_t>(expected - own));
        plan.aligned_at = own;
    }
    if (!plan.clock.candidate) plan.ahead_of_stamps = expected - time;
    if (time < start) {
        plan.skip = frames_in(static_cast<std::uint64_t>(start - time)) * sound_frame_bytes;
        time = start;
    }
    // The first sound's silence is written exactly; later gaps within the tolerance are jitter.
    if (time > expected + (track.total_frames == 0 ? 0 : tolerance)) {
        plan.silence = frames_in(static_cast<std::uint64_t>(time - expected));
        plan.drop = 0;
        plan.aligned_at = time;
    }
    return plan;
}

}  // namespace

bool near_full(const MovieFile& file)
{
    const std::uint64_t last_step = file.samples.size() < 2
        ? 0
        : std::max<std::uint64_t>(video_ticks(file.samples.back().pts, file.start_pts) -
                                      video_ticks(file.samples[file.samples.size() - 2].pts, file.start_pts), 1);
    const bool video =
        file.video_steps + std::min<std::uint64_t>(last_step, max_last_sample_ticks) > max_u32 - video_headroom_ticks;
    const bool sound = file.sound_track && file.sound_track->total_frames > max_u32 - sound_headroom_frames;
    const bool tables = table_bytes(file.samples.size(), chunk_count(file), file) > max_u32 - table_headroom;
    return video || sound || tables || file.ends_at_next_key_frame;
}

Result<Append> write_video_sample(MovieFile& file, std::span<const std::uint8_t> payload, std::uint64_t pts,
                                  bool is_key, std::uint64_t arrival_us)
{
    auto units = split_annexb_nals(payload);
    std::erase_if(units, is_parameter_or_delimiter);
    if (units.empty()) return Append::Done;

    // The file's clock never stands still or goes back: the first sample at the start or later, each
    // further one at least 1 us after the one before.
    const std::uint64_t previous = file.samples.empty() ? file.start_pts : file.samples.back().pts;
    const auto earliest = static_cast<std::int64_t>(file.samples.empty() ? previous : previous + 1);
    MediaClock clock = file.video_clock;
    const auto time = static_cast<std::uint64_t>(place_packet(clock, pts, arrival_us, earliest, earliest));
    const std::uint64_t step =
        file.samples.empty() ? 0 : std::max<std::uint64_t>(video_ticks(time, file.start_pts) - video_ticks(previous, file.start_pts), 1);
    if (video_duration_with(file, step) > max_u32 ||
        table_bytes(file.samples.size() + 1, chunk_count(file), file) > max_u32)
        return Append::FileFull;

    std::uint64_t size = 0;
    for (auto unit : units) {
        const auto length = static_cast<std::uint32_t>(unit.size());
        std::array<std::uint8_t, 4> prefix;
        write_be(length, prefix.data());  // unit length, big-endian u32
        TRY(file.file_writer.write(prefix));
        TRY(file.file_writer.write(unit));
        size += 4 + unit.size();
    }
    const std::uint64_t offset = file.write_pos;
    file.write_pos += size;
    file.samples.push_back({offset, time, static_cast<std::uint32_t>(size), is_key});
    file.video_clock = clock;
    file.video_steps += step;
    return Append::Done;
}

Result<Append> write_sound_samples(MovieFile& file, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                                   std::uint64_t arrival_us)
{
    SoundTrack& track = *file.sound_track;
    SoundPlan plan = plan_sound(file, header_value & presentation_time_mask, arrival_us);
    std::uint64_t whole = payload.size() / sound_frame_bytes * sound_frame_bytes;
    std::uint64_t skip = std::min(plan.skip, whole);
    const std::uint64_t dropped = std::min(plan.drop, (whole - skip) / sound_frame_bytes);
    plan.drop -= dropped;
    skip += dropped * sound_frame_bytes;
    whole -= skip;
    const std::uint64_t frames = plan.silence + whole / sound_frame_bytes;
    const std::uint64_t chunks = chunk_count(file) + plan.silence / silence_chunk_frames + 2;
    if (track.total_frames + frames > max_u32 || table_bytes(file.samples.size(), chunks, file) > max_u32)
        return Append::FileFull;

    track.clock = plan.clock;
    track.ahead_of_stamps = plan.ahead_of_stamps;
    track.aligned_at = plan.aligned_at;
    track.frames_to_drop = plan.drop;
    TRY(write_silence(file, plan.silence));
    if (whole == 0) return Append::Done;
    track.chunks.push_back({file.write_pos, static_cast<std::uint32_t>(whole / sound_frame_bytes)});
    track.total_frames += whole / sound_frame_bytes;
    TRY(file.file_writer.write(payload.subspan(skip, whole)));
    file.write_pos += whole;
    return Append::Done;
}

Result<Append> write_early_sound(MovieFile& file, std::span<const SoundPacket> packets, std::uint64_t key_arrival_us)
{
    SoundTrack& track = *file.sound_track;
    if (track.total_frames > 0 || track.clock.least_delay) return Append::Done;
    const auto start = static_cast<std::int64_t>(file.start_pts);
    const auto key_arrival = static_cast<std::int64_t>(key_arrival_us);
    // The time from a packet's sound to the key frame's picture on the phone's clock, plus the time from
    // the packet's arrival to the key frame's: how much later than this sound the video of its moment
    // came. Only sound that ends after the start belongs to the file.
    auto belongs = [&](const SoundPacket& packet) {
        const auto time = static_cast<std::int64_t>(packet.header_value & presentation_time_mask);
        const auto frames = static_cast<std::int64_t>(packet.payload.size() / sound_frame_bytes);
        const std::int64_t end = time + frames * static_cast<std::int64_t>(microseconds) / sound_time_scale;
        const std::int64_t lag = (key_arrival - static_cast<std::int64_t>(packet.arrival_us)) + (time - start);
        return end > start && lag <= max_video_lag_us;
    };
    std::optional<std::int64_t> least_delay;
    for (const auto& packet : packets) {
        if (!belongs(packet)) continue;
        const std::int64_t delay = static_cast<std::int64_t>(packet.arrival_us) -
                                   static_cast<std::int64_t>(packet.header_value & presentation_time_mask);
        least_delay = least_delay ? std::min(*least_delay, delay) : delay;
    }
    if (!least_delay) return Append::Done;
    track.clock.least_delay = least_delay;
    for (const auto& packet : packets) {
        if (!belongs(packet)) continue;
        if (TRY(write_sound_samples(file, packet.header_value, packet.payload, packet.arrival_us)) == Append::FileFull)
            return Append::FileFull;
    }
    return Append::Done;
}

}  // namespace recorder
