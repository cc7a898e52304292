/*
 * Parses the phone's 12-byte packet header into its raw bytes, its first eight bytes as one
 * big-endian word and its payload size, and turns it into the page's 10-byte head. The kind checks
 * run session first, then configuration, so each packet gets exactly one kind.
 */
#include "session/stream_frame.hpp"

#include "base/big_endian.hpp"

#include <algorithm>

namespace session {

VideoSize StreamFrameHeader::video_size() const
{
    return {read_be<std::uint32_t>(bytes.data() + 4), read_be<std::uint32_t>(bytes.data() + 8)};
}

StreamFrameHeader parse_stream_frame_header(std::span<const std::uint8_t, stream_frame_header_size> bytes)
{
    StreamFrameHeader header;
    std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
    header.value = read_be<std::uint64_t>(bytes.data());
    header.size = read_be<std::uint32_t>(bytes.data() + 8);
    return header;
}

void write_ui_video_head(const StreamFrameHeader& header, std::span<std::uint8_t, ui_video_head_size> head)
{
    if (header.is_session()) {
        head[0] = static_cast<std::uint8_t>(UiVideoKind::Size);
        head[1] = 0;                                                          // flag
        // Copies header bytes 4-11, so the head's last eight bytes are the width, then the height,
        // each still big-endian as received.
        std::copy(header.bytes.begin() + 4, header.bytes.end(), head.begin() + 2);  // width, height
    } else if (header.is_config()) {
        head[0] = static_cast<std::uint8_t>(UiVideoKind::Configuration);
        std::fill(head.begin() + 1, head.end(), 0);  // flag and eight zero bytes
    } else {
        head[0] = static_cast<std::uint8_t>(UiVideoKind::Frame);
        head[1] = header.is_key_frame() ? 1 : 0;                       // flag: key frame
        write_be(header.presentation_time(), head.data() + 2);          // presentation time, big-endian
    }
}

}  // namespace session
