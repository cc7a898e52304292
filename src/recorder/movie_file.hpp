#pragma once
// One QuickTime movie file being written in one pass: ftyp, the header of an mdat box whose size stays 0
// until the end, then the media bytes as they arrive. Finalizing builds the moov box with every sample
// table in memory, writes it after the last media byte and patches the mdat size; nothing else of the
// file is ever rewritten.
//
// A MovieFile has no lock of its own: its owner uses it from one thread at a time.
//
// Layout while open: bytes 0-19 ftyp, 20-35 the mdat header, 36 up to write_pos the media data without
// gaps. A video sample is, per NAL unit, its length as a big-endian u32 and the unit; a sound chunk is
// frame_count frames of left and right as signed 16-bit little-endian, as the phone sent them. Chunks of
// silence all point into one block of zero frames per file, so their bytes are in the file once.

#include "base/result.hpp"
#include "recorder/movie_boxes.hpp"
#include "recorder/movie_writer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace recorder {

inline constexpr std::uint64_t movie_mdat_offset = 20;
inline constexpr std::uint64_t movie_media_start = 36;
inline constexpr std::uint32_t video_time_scale = 90'000;
inline constexpr std::uint32_t sound_time_scale = 48'000;
inline constexpr std::uint32_t sound_frame_bytes = 4;  // 16-bit stereo

struct VideoSample {
    std::uint64_t file_offset;
    std::uint64_t pts;  // microseconds, never below the file's start_pts
    std::uint32_t byte_size;  // length prefixes included
    bool is_key;
};

struct SoundChunk {
    std::uint64_t file_offset;
    std::uint32_t frame_count;  // 4 bytes per frame
};

struct SoundTrack {
    std::vector<SoundChunk> chunks;
    std::uint64_t total_frames = 0;
    // Where the phone's clock stood against the track after it jumped: the track's time zero is
    // start_pts + time_shift on the phone's clock (microseconds).
    std::int64_t time_shift = 0;
    // The computer's monotonic clock (microseconds) at the previous sound packet, or at the file's
    // opening before the first one: how much silence a gap may plausibly hold.
    std::uint64_t last_arrival_us = 0;
    // A block of zero frames already in the file, which the chunks of later silence point at, so a gap
    // costs a table entry per second instead of its bytes.
    std::optional<SoundChunk> silence;
};

struct MovieFile {
    MovieWriter file_writer;
    std::filesystem::path file_path;
    Bytes config_bytes;  // the configuration payload the file was opened with
    Bytes sps;
    Bytes pps;
    std::vector<VideoSample> samples;
    std::optional<SoundTrack> sound_track;  // present exactly when the recording has sound
    std::uint64_t write_pos = movie_media_start;  // offset of the next media byte
    std::uint64_t mdat_offset = movie_mdat_offset;
    std::uint32_t video_width = 0;
    std::uint32_t video_height = 0;
    std::uint64_t start_pts = 0;  // time zero of both tracks, microseconds
    // The video's clock against the phone's after the phone's time stood still or went back: a sample's
    // time is the phone's time less this (microseconds).
    std::int64_t video_time_shift = 0;
    // The computer's monotonic clock (microseconds) at the previous video frame, or at the opening one.
    std::uint64_t video_arrival_us = 0;
    // The durations between the samples so far at 90 kHz, summed as the video's duration list sums them.
    std::uint64_t video_steps = 0;
};

enum class WithSound { No, Yes };

// Creates (or truncates) the file with mode 0666 less the umask and writes ftyp and the mdat header
// into the writer's buffer. Errors: no_parameter_sets_text (nothing is created) or the system's text.
Result<MovieFile> create_movie_file(const std::filesystem::path& path, std::span<const std::uint8_t> config,
                                    std::uint32_t width, std::uint32_t height, std::uint64_t start_pts,
                                    WithSound with_sound);

// Takes the file out of `current_file` (empty afterwards, whatever happens; succeeds at once when it
// was empty), writes moov, patches the mdat size, syncs and closes the file, then appends its path to
// `finished_paths`. On failure the path is not appended and the file stays as far as it was written.
// Blocks on the sync.
Result<void> finalize_movie_file(std::optional<MovieFile>& current_file,
                                 std::vector<std::filesystem::path>& finished_paths);

// The timing and tables behind moov, for the tests.

// A sample's time at 90 kHz from the file's start.
std::uint64_t video_ticks(std::uint64_t pts, std::uint64_t start_pts);
// Per-sample durations at 90 kHz; {3000} for fewer than two samples.
std::vector<std::uint32_t> video_durations(std::span<const VideoSample> samples, std::uint64_t start_pts);
// Consecutive equal durations as one entry each.
std::vector<SttsEntry> run_length(std::span<const std::uint32_t> durations);
// One entry for each run of chunks of equal size.
std::vector<StscEntry> sound_chunk_runs(std::span<const SoundChunk> chunks);
Bytes build_video_track(const MovieFile& file, std::span<const std::uint32_t> durations,
                        std::uint64_t media_duration, std::uint64_t video_duration_ms);
Bytes build_sound_track(const SoundTrack& track, std::uint64_t sound_duration_ms);
Bytes build_moov(const MovieFile& file);

}  // namespace recorder
