#pragma once
// The 12-byte header in front of every packet that the phone sends on the video and audio connections,
// and the 10-byte head of each message that the video thread sends to the page. Pure functions.
//
// StreamFrameHeader, big-endian:
//   bytes 0-7  u64: bit 63 session packet, bit 62 configuration packet, bit 61 key frame,
//              bits 0-60 presentation time in microseconds
//   bytes 8-11 u32: payload size
// A session packet has no payload: its bytes 4-7 are the video width and 8-11 the height.
//
// UiVideoMessage: kind (0 size, 1 configuration, 2 frame), flag (bit 0 key frame), then 8 bytes: the
// session packet's bytes 4-11, eight zeros, or the presentation time as a big-endian u64; the payload
// follows for kinds 1 and 2.

#include "base/app_link.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace session {

inline constexpr std::size_t stream_frame_header_size = 12;
inline constexpr std::size_t ui_video_head_size = 10;

inline constexpr std::uint64_t session_packet_bit = std::uint64_t{1} << 63;
inline constexpr std::uint64_t config_packet_bit = std::uint64_t{1} << 62;
inline constexpr std::uint64_t key_frame_bit = std::uint64_t{1} << 61;
inline constexpr std::uint64_t presentation_time_mask = key_frame_bit - 1;

enum class UiVideoKind : std::uint8_t { Size = 0, Configuration = 1, Frame = 2 };

struct StreamFrameHeader {
    std::array<std::uint8_t, stream_frame_header_size> bytes{};
    std::uint64_t value = 0;      // bytes 0-7
    std::uint32_t size = 0;       // bytes 8-11; for a session packet, the height

    bool is_session() const { return value & session_packet_bit; }
    // A session packet is never a configuration packet, whatever its bit 62 says.
    bool is_config() const { return !is_session() && (value & config_packet_bit); }
    bool is_key_frame() const { return value & key_frame_bit; }
    std::uint64_t presentation_time() const { return value & presentation_time_mask; }
    // Meaningful for a session packet only.
    VideoSize video_size() const;
};

StreamFrameHeader parse_stream_frame_header(std::span<const std::uint8_t, stream_frame_header_size> bytes);

// Writes the 10-byte head of the page message for the packet that `header` starts.
void write_ui_video_head(const StreamFrameHeader& header, std::span<std::uint8_t, ui_video_head_size> head);

}  // namespace session
