#pragma once
// Starting a mirroring session on one phone: the server file copied when needed, a free local port
// forwarded to the server's socket, the server started through adb, its output collected, the
// connections opened, the video header read, the Session built and its threads started.
//
// Threads started, in this order, all detached (each one's header says what it blocks on and how it
// ends): two server-log threads (server_log.hpp), the video thread (video_stream.hpp), the sound thread
// when there is an audio connection (audio/sound_thread.hpp), the device-message thread when there is a
// control connection (device_msg.hpp). Each thread owns its connection; the Session keeps duplicates.

#include "base/app_link.hpp"
#include "base/json_reader.hpp"
#include "base/result.hpp"
#include "session/session_options.hpp"
#include "session/start_cancel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace session {

struct Session;

// The answer of start_session.
struct SessionInfo {
    std::string device_name;
    std::string codec;
    bool audio = false;

    // {"deviceName", "codec", "audio"}, in that order.
    json::Json to_json() const;
};

struct StartRequest {
    std::string serial;
    SessionOptions options;
    std::shared_ptr<PageChannel> on_video;  // the page's channel for the video
    std::shared_ptr<AppLink> app;
    std::filesystem::path server_file;  // the local server file, copied to the phone
    std::shared_ptr<StartCancel> cancel = std::make_shared<StartCancel>();  // set by a stop meanwhile
    std::uint64_t on_video_id = 0;  // the page's id of on_video, which session-ended names
};

struct StartedSession {
    std::shared_ptr<Session> session;
    SessionInfo info;
};

// Everything of a start but the registry: the caller stops an older session first and registers the new
// one afterwards. Blocks its thread for every adb run and up to about 20 seconds waiting for the phone.
// Errors are texts for the user; a failure after the server process started kills it and removes the
// forward, and leaves no connection open. A start cancelled through request.cancel cleans up the same
// way and answers start_cancelled_text.
Result<StartedSession> start_session(StartRequest request);

}  // namespace session
