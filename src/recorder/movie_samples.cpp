#include "recorder/movie_samples.hpp"

#include "base/big_endian.hpp"
#include "recorder/annexb.hpp"

#include <algorithm>
#include <array>

namespace recorder {

namespace {

constexpr std::uint64_t microseconds = 1'000'000;
constexpr std::uint64_t gap_tolerance_us = 40'000;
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

Result<void> write_zeros(MovieWriter& writer, std::uint64_t bytes)
{
    static constexpr std::array<std::uint8_t, 65'536> zeros{};
    while (bytes > 0) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, zeros.size()));
        TRY(writer.write({zeros.data(), step}));
        bytes -= step;
    }
    return {};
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
// last: the steps between samples, the last step once more for the last sample.
std::uint64_t video_duration_with(const MovieFile& file, std::uint64_t step)
{
    return file.samples.empty() ? 3000 : file.video_steps + 2 * step;
}

// Where a video sample goes on the file's clock, which never stands still or goes back: its time, the
// clock's shift against the phone's afterwards, and its step at 90 kHz after the previous sample.
struct VideoPlace {
    std::uint64_t pts = 0;
    std::int64_t time_shift = 0;
    std::uint64_t step = 0;
};

VideoPlace place_video_sample(const MovieFile& file, std::uint64_t pts, std::uint64_t arrival_us)
{
    const std::uint64_t previous = file.samples.empty() ? file.start_pts : file.samples.back().pts;
    VideoPlace place{.time_shift = file.video_time_shift};
    auto time = static_cast<std::int64_t>(pts) - place.time_shift;
    const auto last = static_cast<std::int64_t>(previous);
    if (time < last || (time == last && !file.samples.empty())) {
        const std::uint64_t elapsed = arrival_us > file.video_arrival_us ? arrival_us - file.video_arrival_us : 0;
        // At least 1 us after an earlier sample; the first one may lie at the start itself.
        time = last + static_cast<std::int64_t>(std::max<std::uint64_t>(elapsed, file.samples.empty() ? 0 : 1));
        place.time_shift = static_cast<std::int64_t>(pts) - time;
    }
    place.pts = static_cast<std::uint64_t>(time);
    if (!file.samples.empty())
        place.step = std::max<std::uint64_t>(video_ticks(place.pts, file.start_pts) - video_ticks(previous, file.start_pts), 1);
    return place;
}

// Silence of `frames` frames: chunks of at most a block each, pointing at the file's one block of zeros,
// which is written at the first need (again when a larger one is needed).
Result<void> write_silence(MovieFile& file, std::uint64_t frames)
{
    SoundTrack& track = *file.sound_track;
    while (frames > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, silence_block_frames));
        frames -= piece;
        track.total_frames += piece;
        if (track.silence && track.silence->frame_count >= piece) {
            track.chunks.push_back({track.silence->file_offset, piece});
            continue;
        }
        track.silence = SoundChunk{file.write_pos, piece};
        track.chunks.push_back(*track.silence);
        TRY(write_zeros(file.file_writer, std::uint64_t{piece} * sound_frame_bytes));
        file.write_pos += std::uint64_t{piece} * sound_frame_bytes;
    }
    return {};
}

// How a sound packet goes into the track: the frames of silence before it, the bytes it loses before
// the start, and the track's clock afterwards.
struct SoundPlan {
    std::uint64_t silence = 0;
    std::uint64_t skip = 0;
    std::int64_t time_shift = 0;
    bool dropped = false;  // wholly before the start
};

SoundPlan plan_sound(const MovieFile& file, std::uint64_t t, std::uint64_t whole, std::uint64_t arrival_us)
{
    const SoundTrack& track = *file.sound_track;
    SoundPlan plan{.time_shift = track.time_shift};
    auto origin = [&] { return static_cast<std::int64_t>(file.start_pts) + plan.time_shift; };
    auto time = static_cast<std::int64_t>(t);
    if (time < origin()) {
        const auto lead = static_cast<std::uint64_t>(origin() - time);
        if (lead > max_sound_lead_us) {
            plan.time_shift -= static_cast<std::int64_t>(lead);
        } else {
            plan.skip = frames_in(lead) * sound_frame_bytes;
            if (whole <= plan.skip) return {.time_shift = track.time_shift, .dropped = true};
            time = origin();
        }
    }
    const std::int64_t expected = origin() + static_cast<std::int64_t>(track.total_frames * microseconds / sound_time_scale);
    if (time > expected + static_cast<std::int64_t>(gap_tolerance_us)) {
        const auto gap = static_cast<std::uint64_t>(time - expected);
        const std::uint64_t elapsed = arrival_us > track.last_arrival_us ? arrival_us - track.last_arrival_us : 0;
        if (gap <= elapsed + clock_margin_us) plan.silence = frames_in(gap);
        else plan.time_shift += static_cast<std::int64_t>(gap);  // the phone's clock jumped: count on from there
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
    const bool video = file.video_steps + last_step > max_u32 - video_headroom_ticks;
    const bool sound = file.sound_track && file.sound_track->total_frames > max_u32 - sound_headroom_frames;
    const bool tables = table_bytes(file.samples.size(), chunk_count(file), file) > max_u32 - table_headroom;
    return video || sound || tables;
}

Result<Append> write_video_sample(MovieFile& file, std::span<const std::uint8_t> payload, std::uint64_t pts,
                                  bool is_key, std::uint64_t arrival_us)
{
    auto units = split_annexb_nals(payload);
    std::erase_if(units, is_parameter_or_delimiter);
    if (units.empty()) return Append::Done;

    const VideoPlace place = place_video_sample(file, pts, arrival_us);
    if (video_duration_with(file, place.step) > max_u32 ||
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
    file.samples.push_back({offset, place.pts, static_cast<std::uint32_t>(size), is_key});
    file.video_time_shift = place.time_shift;
    file.video_arrival_us = arrival_us;
    file.video_steps += place.step;
    return Append::Done;
}

Result<Append> write_sound_samples(MovieFile& file, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                                   std::uint64_t arrival_us)
{
    SoundTrack& track = *file.sound_track;
    std::uint64_t whole = payload.size() / sound_frame_bytes * sound_frame_bytes;
    const SoundPlan plan = plan_sound(file, header_value & presentation_time_mask, whole, arrival_us);
    if (plan.dropped) {
        track.last_arrival_us = arrival_us;
        return Append::Done;
    }
    whole -= plan.skip;
    const std::uint64_t frames = plan.silence + whole / sound_frame_bytes;
    const std::uint64_t chunks = chunk_count(file) + plan.silence / silence_block_frames + 2;
    if (track.total_frames + frames > max_u32 || table_bytes(file.samples.size(), chunks, file) > max_u32)
        return Append::FileFull;

    track.time_shift = plan.time_shift;
    track.last_arrival_us = arrival_us;
    TRY(write_silence(file, plan.silence));
    if (whole == 0) return Append::Done;
    track.chunks.push_back({file.write_pos, static_cast<std::uint32_t>(whole / sound_frame_bytes)});
    track.total_frames += whole / sound_frame_bytes;
    TRY(file.file_writer.write(payload.subspan(plan.skip, whole)));
    file.write_pos += whole;
    return Append::Done;
}

}  // namespace recorder
