/*
 * Reads the video connection's 68-byte header straight from the socket and decodes it: the name is
 * cut at its first zero byte and made valid UTF-8, and the codec id is read big-endian.
 * receive_exact loops because recv may return fewer bytes than asked.
 */
#include "session/video_header.hpp"

#include "base/big_endian.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace session {

namespace {

// Reads exactly `buffer.size()` bytes without buffering: the bytes after the header belong to the
// video thread's reader.
Result<void> receive_exact(int socket, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::recv(socket, buffer.data() + done, buffer.size() - done, 0);
        if (count == 0) return fail(unexpected_eof_text);
        if (count < 0) {
            // A signal interrupted the wait, so the receive is simply retried with the same
            // remaining count.
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        done += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace

std::string codec_name(std::uint32_t codec_id)
{
    char bytes[4];
    write_be(codec_id, bytes);
    std::string_view text(bytes, 4);
    // A leading zero byte is dropped, so an id whose top byte is zero gives a three-character
    // name.
    if (bytes[0] == 0) return utf8_lossy(text.substr(1));
    return utf8_lossy(text);  // "h264" and "h265" come out as themselves
}

VideoSocketHeader parse_video_header(std::span<const std::uint8_t, 64> name, std::span<const std::uint8_t, 4> codec)
{
    // With no zero byte, end is name.end() and all 64 bytes form the name.
    auto end = std::find(name.begin(), name.end(), 0);
    VideoSocketHeader header;
    header.device_name = utf8_lossy({reinterpret_cast<const char*>(name.data()), static_cast<std::size_t>(end - name.begin())});
    header.codec_id = read_be<std::uint32_t>(codec.data());
    return header;
}

Result<VideoSocketHeader> read_video_header(int socket)
{
    std::uint8_t name[64];
    std::uint8_t codec[4];
    TRY(receive_exact(socket, name));
    TRY(receive_exact(socket, codec));
    return parse_video_header(name, codec);
}

}  // namespace session
