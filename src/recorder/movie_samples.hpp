#pragma once
// Appending media to an open movie file: a video frame as one sample, a PCM packet as sound chunks.
// Each append writes through the file's writer at write_pos, records where the bytes went, and moves
// write_pos on, so the file's layout invariants hold after every call.

#include "base/result.hpp"
#include "recorder/movie_file.hpp"

#include <cstdint>
#include <span>

namespace recorder {

// The packet header's u64: bit 61 key frame, the low 61 bits the presentation time in microseconds.
inline constexpr std::uint64_t key_frame_bit = std::uint64_t{1} << 61;
inline constexpr std::uint64_t presentation_time_mask = key_frame_bit - 1;

// Writes the frame's NAL units other than SPS, PPS and access unit delimiters, each behind its length
// as a big-endian u32, and records one sample (its time raised to start_pts when earlier). Writes and
// records nothing when no unit is left. On a write error write_pos and the samples stay unchanged.
Result<void> write_video_sample(MovieFile& file, std::span<const std::uint8_t> payload, std::uint64_t pts,
                                bool is_key);

// Writes a PCM packet's whole frames into the file's sound track, which must be present. The part
// before start_pts is dropped; a packet later than 40 ms after the frames written so far first gets a
// chunk of silence that fills the gap. `header_value` is the packet header's u64 (low 61 bits: the time
// in microseconds). On a write error the chunk and its frames stay counted.
Result<void> write_sound_samples(MovieFile& file, std::uint64_t header_value, std::span<const std::uint8_t> payload);

}  // namespace recorder
