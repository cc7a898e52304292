#include "session/video_stream.hpp"

#include "recorder/recorder.hpp"
#include "base/buffered_reader.hpp"
#include "base/os_error.hpp"
#include "session/server_log.hpp"
#include "session/stream_frame.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session {

namespace {

// What the thread keeps for the recording for its whole life: never reset between recordings.
struct RecordingContext {
    std::vector<std::uint8_t> latest_config;
    VideoSize last_size;
};

// The reason for a failed read. Once the session is being stopped, whatever the read met is the end
// that the stop made (stop_mark.hpp).
std::string read_failure(const VideoStream& stream, const Error& error)
{
    return "Video stream ended: " + (stream.stopping->load() ? std::string(unexpected_eof_text) : error.text);
}

// Reads one packet, builds its page message, feeds the recording and sends it. Answers the reason the
// stream ends, or nothing to go on.
std::optional<std::string> pump_packet(VideoStream& stream, BufferedReader& reader, RecordingContext& context)
{
    std::uint8_t header_bytes[stream_frame_header_size];
    if (auto read = reader.read_exact(header_bytes); !read) return read_failure(stream, read.error());
    StreamFrameHeader header = parse_stream_frame_header(header_bytes);

    std::size_t payload_size = header.is_session() ? 0 : header.size;
    if (payload_size > max_video_payload)
        return "Video stream ended: the phone announced a packet of " + std::to_string(payload_size) +
               " bytes, more than the limit of " + std::to_string(max_video_payload) + " bytes";

    // The page's message is this one buffer: the payload is read straight into it behind the head.
    std::size_t message_size = ui_video_head_size + payload_size;
    auto message = std::make_unique_for_overwrite<std::uint8_t[]>(message_size);
    write_ui_video_head(header, std::span<std::uint8_t, ui_video_head_size>(message.get(), ui_video_head_size));
    std::span<std::uint8_t> payload(message.get() + ui_video_head_size, payload_size);
    if (auto read = reader.read_exact(payload); !read) return read_failure(stream, read.error());

    if (header.is_session()) {
        context.last_size = header.video_size();
    } else if (header.is_config()) {
        context.latest_config.assign(payload.begin(), payload.end());
    } else {
        recorder::record_video_packet(*stream.recorder, header.value, payload, context.latest_config,
                                      context.last_size, *stream.app, stream.serial);
    }

    if (!stream.channel->send({message.get(), message_size})) return "The window closed.";
    return std::nullopt;
}

}  // namespace

void run_video_stream(VideoStream stream)
{
    std::string reason;
    {
        BufferedReader reader(stream.video.get(), video_read_buffer_size);
        RecordingContext context;
        std::optional<std::string> ended;
        do {
            ended = pump_packet(stream, reader, context);
        } while (!ended);
        stream.server_log->wait_for_output_end(server_output_drain_limit);
        reason = session_end_reason(*ended, *stream.server_log);
    }
    json::Json payload;
    payload["serial"] = stream.serial;
    payload["reason"] = reason;
    payload["channel"] = stream.channel_id;
    stream.app->emit("session-ended", payload);
}

}  // namespace session
