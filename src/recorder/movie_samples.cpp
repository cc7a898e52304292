#include "recorder/movie_samples.hpp"

#include "base/big_endian.hpp"
#include "recorder/annexb.hpp"

#include <algorithm>
#include <array>

namespace recorder {

namespace {

constexpr std::uint64_t microseconds = 1'000'000;
constexpr std::uint64_t gap_tolerance_us = 40'000;

bool is_parameter_or_delimiter(std::span<const std::uint8_t> unit)
{
    const auto type = nal_type(unit);
    return type == nal_type_sps || type == nal_type_pps || type == nal_type_access_unit_delimiter;
}

Result<void> write_silence(MovieWriter& writer, std::uint64_t bytes)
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

}  // namespace

Result<void> write_video_sample(MovieFile& file, std::span<const std::uint8_t> payload, std::uint64_t pts, bool is_key)
{
    auto units = split_annexb_nals(payload);
    std::erase_if(units, is_parameter_or_delimiter);
    if (units.empty()) return {};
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
    file.samples.push_back({offset, std::max(pts, file.start_pts), static_cast<std::uint32_t>(size), is_key});
    return {};
}

Result<void> write_sound_samples(MovieFile& file, std::uint64_t header_value, std::span<const std::uint8_t> payload)
{
    SoundTrack& track = *file.sound_track;
    std::uint64_t t = header_value & presentation_time_mask;
    std::uint64_t whole = payload.size() / sound_frame_bytes * sound_frame_bytes;
    if (t < file.start_pts) {
        const std::uint64_t skip = frames_in(file.start_pts - t) * sound_frame_bytes;
        if (whole <= skip) return {};
        payload = payload.subspan(skip);
        whole -= skip;
        t = file.start_pts;
    }
    const std::uint64_t expected = file.start_pts + track.total_frames * microseconds / sound_time_scale;
    if (t > expected + gap_tolerance_us) {
        const std::uint64_t frames = frames_in(t - expected);
        track.chunks.push_back({file.write_pos, static_cast<std::uint32_t>(frames)});
        track.total_frames += frames;
        TRY(write_silence(file.file_writer, frames * sound_frame_bytes));
        file.write_pos += frames * sound_frame_bytes;
    }
    if (whole == 0) return {};
    track.chunks.push_back({file.write_pos, static_cast<std::uint32_t>(whole / sound_frame_bytes)});
    track.total_frames += whole / sound_frame_bytes;
    TRY(file.file_writer.write(payload.first(whole)));
    file.write_pos += whole;
    return {};
}

}  // namespace recorder
