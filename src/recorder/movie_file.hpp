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
// frame_count frames of left and right as signed 16-bit little-endian, as the phone sent them, or zeros
// for silence. Samples and chunks lie in the file in the order of their tables, so a reader that takes
// the file as a stream meets every one in turn.

#include "base/result.hpp"
#include "recorder/annexb.hpp"
#include "recorder/media_clock.hpp"
#include "recorder/movie_boxes.hpp"
#include "recorder/movie_writer.hpp"
#include "recorder/new_file.hpp"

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
    MediaClock clock;  // where the phone's sound times go on the file's clock
    // How the frames keep to their stamps when the phone's sound card and clock drift apart (microseconds
    // of the file's clock): how far the frames so far ran ahead of the stamp of the last packet placed at
    // its own time, the time at which frames and stamps last agreed, and the frames still to be dropped
    // because they ran too far ahead.
    std::optional<std::int64_t> ahead_of_stamps;
    std::int64_t aligned_at = 0;
    std::uint64_t frames_to_drop = 0;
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
    MediaClock video_clock;       // where the phone's video times go on the file's clock
    // The durations between the samples so far at 90 kHz, summed as the video's duration list sums them.
    std::uint64_t video_steps = 0;
    // Set when sound no longer fits into a 32-bit count of this file: it takes video until the next key
    // frame, which starts the next file.
    bool ends_at_next_key_frame = false;
};

enum class WithSound { No, Yes };

// Creates a new file under the first free name of `names` (create_new_file) and starts the movie in it.
// Errors: no_parameter_sets_text (nothing is created) or the system's text.
Result<MovieFile> create_movie_file(const NameCandidates& names, std::span<const std::uint8_t> config,
                                    std::uint32_t width, std::uint32_t height, std::uint64_t start_pts,
                                    WithSound with_sound);

// Starts the movie in a file just made: ftyp and the mdat header go into the writer's buffer.
MovieFile start_movie_file(NewFile file, std::span<const std::uint8_t> config, ParameterSets sets, std::uint32_t width,
                           std::uint32_t height, std::uint64_t start_pts, WithSound with_sound);

// Takes the file out of `current_file` (empty afterwards, whatever happens; succeeds at once when it
// was empty), writes moov, patches the mdat size, syncs and closes the file, then appends its path to
// `finished_paths`. Blocks on the sync.
//
// When a write fails (the disk is full, the file reached its size limit), the file is cut back to the
// last samples and chunks that have room for their moov in the file's space behind them (a hole, which
// long silence leaves, holds none): the file is truncated there, the file system made to release what
// lay behind, and the moov written in its place. Where that does not free enough (a copy-on-write file
// system frees whole extents only), the file is cut back twice as far, a bounded number of times. The
// file then still plays, up to shortly before the failure, and its path is appended all the same. A file
// that cannot be kept so, or keeps no video sample, is removed. The error is returned in both cases.
Result<void> finalize_movie_file(std::optional<MovieFile>& current_file,
                                 std::vector<std::filesystem::path>& finished_paths);

// The timing and tables behind moov, for the tests.

// A sample's time at 90 kHz from the file's start.
std::uint64_t video_ticks(std::uint64_t pts, std::uint64_t start_pts);
// Per-sample durations at 90 kHz; {3000} for fewer than two samples. The last sample lasts as long as
// the one before, at most max_last_sample_ticks: the time since the previous frame says nothing of how
// long the last one shows, and a long still screen before it must not count twice.
inline constexpr std::uint32_t max_last_sample_ticks = video_time_scale;  // 1 s
std::vector<std::uint32_t> video_durations(std::span<const VideoSample> samples, std::uint64_t start_pts);
// Consecutive equal durations as one entry each.
std::vector<SttsEntry> run_length(std::span<const std::uint32_t> durations);
// One entry for each run of chunks of equal size.
std::vector<StscEntry> sound_chunk_runs(std::span<const SoundChunk> chunks);
// moov with every table, built in one buffer.
Bytes build_moov(const MovieFile& file);

}  // namespace recorder
