#pragma once
// Appending media to an open movie file: a video frame as one sample, a PCM packet as sound chunks.
// Each append writes through the file's writer at write_pos, records where the bytes went, and moves
// write_pos on, so the file's layout invariants hold after every call.
//
// Both streams place their packets on the file's clock with the rule of media_clock.hpp: the phone's
// times, checked against the computer's monotonic clock (`arrival_us`, microseconds, when the packet
// arrived). A file also never takes media that would overflow one of its 32-bit fields: the append
// then reports `Append::FileFull` and changes nothing.

#include "base/result.hpp"
#include "recorder/movie_file.hpp"

#include <cstdint>
#include <span>

namespace recorder {

// The packet header's u64: bit 61 key frame, the low 61 bits the presentation time in microseconds.
inline constexpr std::uint64_t key_frame_bit = std::uint64_t{1} << 61;
inline constexpr std::uint64_t presentation_time_mask = key_frame_bit - 1;

// Sound that lies up to this much before the file's start is early sound, of which the part before
// the start is dropped; sound earlier than that has a clock of its own.
inline constexpr std::uint64_t max_sound_lead_us = 1'000'000;
// Silence goes into the track as chunks of at most this many frames (1 s).
inline constexpr std::uint32_t silence_chunk_frames = 48'000;
// A file whose video or sound lasts within this much of its 32-bit limit ends at the next key frame:
// 1 h at 90 kHz and at 48 kHz.
inline constexpr std::uint64_t video_headroom_ticks = 3600ull * video_time_scale;
inline constexpr std::uint64_t sound_headroom_frames = 3600ull * sound_time_scale;

enum class Append { Done, FileFull };

// Writes the frame's NAL units other than SPS, PPS and access unit delimiters, each behind its length
// as a big-endian u32, and records one sample, at the time its clock places it: never before the
// file's start, always at least 1 us after the previous sample. Writes and records nothing when no unit
// is left. On a write error write_pos and the samples stay unchanged.
Result<Append> write_video_sample(MovieFile& file, std::span<const std::uint8_t> payload, std::uint64_t pts,
                                  bool is_key, std::uint64_t arrival_us);

// Writes a PCM packet's whole frames into the file's sound track, which must be present, where its
// clock places it. The file's first sound goes after exactly the silence before it. Until the track has
// frames, the part of a packet before the file's start is dropped; after that a packet up to 40 ms
// before the end of the frames so far goes on from there. A packet more than 40 ms after them first
// gets zero frames for the gap, written out; frames that drifted more than 40 ms ahead of their stamps
// (the phone's sound card runs faster than its clock) are dropped from the packets that follow, as far
// as they ran ahead. `header_value` is the packet header's u64 (low 61 bits: the time in microseconds).
// On a write error the chunk and its frames stay counted.
Result<Append> write_sound_samples(MovieFile& file, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                                   std::uint64_t arrival_us);

// A PCM packet as it came from the phone: the packet header's u64, its payload, and when it arrived.
struct SoundPacket {
    std::uint64_t header_value;
    Bytes payload;
    std::uint64_t arrival_us;
};

// How much later than its sound the phone's video may reach the computer for sound that came before a
// file's key frame to go into that file: the phone's encoder holds a picture, and a large key frame takes
// long on the wire, while its sound of the same moment is already here.
inline constexpr std::int64_t max_video_lag_us = 1'000'000;

// Writes sound that came before the file opened, into a track that has no sound yet: of `packets`, in
// their order, those whose frames reach past the file's start and whose stamps lie no more than
// max_video_lag_us later than the key frame's arrival (at `key_arrival_us`) allows. Each goes in at
// its own time, after exactly the silence before the first; the packets' own delay becomes the sound's,
// so the sound after them keeps to its stamps as well. Sound stamped later than that is of a clock of its
// own and does not go in. Results as write_sound_samples.
Result<Append> write_early_sound(MovieFile& file, std::span<const SoundPacket> packets, std::uint64_t key_arrival_us);

// Whether the file comes within the headroom of a 32-bit limit, or took no more sound, so it should end
// at this key frame.
bool near_full(const MovieFile& file);

}  // namespace recorder
