#pragma once
// The first 68 bytes of the video connection after the dummy byte: the phone's name (64 bytes, zero
// padded, UTF-8) and the video codec id (big-endian u32 whose bytes spell the codec's name).

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace session {

struct VideoSocketHeader {
    std::string device_name;  // the bytes up to the first zero, invalid UTF-8 replaced
    std::uint32_t codec_id = 0;
};

// Ids 0 and 1 mean the phone's video encoder did not start.
inline bool codec_refused(std::uint32_t codec_id) { return codec_id < 2; }

// The codec id as text: "h264", "h265", the last three bytes when the first is zero, else all four
// (invalid UTF-8 replaced).
std::string codec_name(std::uint32_t codec_id);

VideoSocketHeader parse_video_header(std::span<const std::uint8_t, 64> name, std::span<const std::uint8_t, 4> codec);

// Reads the header from the connection: 64 bytes, then 4. The error's text is "failed to fill whole
// buffer" when the stream ends first, else the system's text (a receive time-out included).
Result<VideoSocketHeader> read_video_header(int socket);

}  // namespace session
