#pragma once
// The options the page sends with start_session, and the mirroring server's command line built from
// them. Pure functions.

#include "base/json_reader.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace session {

struct SessionOptions {
    std::uint32_t max_size = 0;
    std::uint32_t bit_rate = 0;
    std::uint32_t max_fps = 0;
    bool stay_awake = false;
    bool control = true;
    bool show_touches = false;
    bool power_off_on_close = false;
    bool audio = true;
    bool audio_dup = false;
};

// Reads the object form (keys maxSize, bitRate, maxFps, stayAwake required; control, showTouches,
// powerOffOnClose, audio, audioDup optional; other keys ignored) or the array form (4 to 9 values in
// that order). The error's text is the reader's bare complaint, e.g. "missing field `maxFps`".
Result<SessionOptions> read_session_options(const json::Value& value);

// The phone path of the server file.
inline constexpr std::string_view server_phone_path = "/data/local/tmp/velacast-server-5.0.1.jar";

// The adb arguments that start the server: "-s", serial, "shell", ... and the options that differ from
// the server's defaults.
std::vector<std::string> server_arguments(std::string_view serial, std::string_view scid,
                                          const SessionOptions& options);

}  // namespace session
