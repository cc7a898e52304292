/*
 * Reads SessionOptions from JSON in object or array form and builds the adb arguments that start
 * the mirroring server. One table drives both forms; each entry holds a key, whether it is
 * required and a reader bound to a member. The object form matches keys against the table, and the
 * array form reads it by position. server_arguments then adds only the options that differ from
 * the server's defaults.
 */
#include "session/session_options.hpp"

#include <array>
#include <optional>

namespace session {

namespace {

constexpr std::string_view struct_name = "struct SessionOptions";
// A bit rate equal to this value is left off the command line.
constexpr std::uint32_t default_bit_rate = 8'000'000;

// The fields in their order, as the object's keys and the array's positions name them.
struct Field {
    std::string_view key;
    bool required;
    // Reads the value into `options`; the error is the reader's complaint.
    Result<void> (*read)(const json::Value& value, SessionOptions& options);
};

// The member pointer is a template argument, so each table entry is a plain function pointer with
// no state.
template <std::uint32_t SessionOptions::*member>
Result<void> read_number(const json::Value& value, SessionOptions& options)
{
    options.*member = TRY(json::read_u32(value));
    return {};
}

template <bool SessionOptions::*member>
Result<void> read_flag(const json::Value& value, SessionOptions& options)
{
    options.*member = TRY(json::read_bool(value));
    return {};
}

// The order here gives the array form's positions, and the first four entries are the required
// ones.
constexpr std::array<Field, 9> fields = {{
    {"maxSize", true, read_number<&SessionOptions::max_size>},
    {"bitRate", true, read_number<&SessionOptions::bit_rate>},
    {"maxFps", true, read_number<&SessionOptions::max_fps>},
    {"stayAwake", true, read_flag<&SessionOptions::stay_awake>},
    {"control", false, read_flag<&SessionOptions::control>},
    {"showTouches", false, read_flag<&SessionOptions::show_touches>},
    {"powerOffOnClose", false, read_flag<&SessionOptions::power_off_on_close>},
    {"audio", false, read_flag<&SessionOptions::audio>},
    {"audioDup", false, read_flag<&SessionOptions::audio_dup>},
}};

// Keys are visited in the object's own order (ascending bytes); a bad value stops at once, and only then
// are the required keys looked for.
Result<SessionOptions> read_object(const json::Value& object)
{
    SessionOptions options;
    // seen records which table entries were matched, for the required-key check after the loop.
    std::array<bool, fields.size()> seen{};
    for (const auto& [key, value] : object.items()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            TRY(fields[i].read(value, options));
            seen[i] = true;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) return fail(json::missing_field(fields[i].key));
    return options;
}

Result<SessionOptions> read_array(const json::Value& array)
{
    SessionOptions options;
    // Up to 9 values are read before the length is checked, so a bad value is reported ahead of a
    // bad length: [0, "x"] fails on "x", not on having 2 elements.
    std::size_t count = std::min(array.size(), fields.size());
    for (std::size_t i = 0; i < count; ++i) TRY(fields[i].read(array[i], options));
    // Fewer than 4 values leaves a required field unset, so a 3-value array whose values are all
    // good still fails here.
    if (array.size() < 4) return fail(json::invalid_length(array.size(), "struct SessionOptions with 9 elements"));
    if (array.size() > fields.size()) return fail(json::invalid_length(array.size(), "fewer elements in array"));
    return options;
}

}  // namespace

Result<SessionOptions> read_session_options(const json::Value& value)
{
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    return fail(json::invalid_type(value, struct_name));
}

std::vector<std::string> server_arguments(std::string_view serial, std::string_view scid,
                                          const SessionOptions& options)
{
    std::vector<std::string> args = {
        "-s",
        std::string(serial),
        "shell",
        "CLASSPATH=" + std::string(server_phone_path),
        "app_process",
        "/",
        "com.genymobile.scrcpy.Server",
        "5.0.1",
        "scid=" + std::string(scid),
        "log_level=info",
        "tunnel_forward=true",
    };
    // Each option is added only when it differs from the value this code treats as the server's
    // default; control is sent only when it is false.
    if (!options.control) args.push_back("control=false");
    // audio_dup is sent only with audio on; without audio neither the codec nor audio_dup is
    // added.
    if (options.audio) {
        args.push_back("audio_codec=raw");
        if (options.audio_dup) args.push_back("audio_dup=true");
    } else {
        args.push_back("audio=false");
    }
    if (options.max_size != 0) args.push_back("max_size=" + std::to_string(options.max_size));
    if (options.bit_rate != default_bit_rate) args.push_back("video_bit_rate=" + std::to_string(options.bit_rate));
    if (options.max_fps != 0) args.push_back("max_fps=" + std::to_string(options.max_fps));
    if (options.stay_awake) args.push_back("stay_awake=true");
    // show_touches is left out when control is off, even if it is set.
    if (options.show_touches && options.control) args.push_back("show_touches=true");
    if (options.power_off_on_close) args.push_back("power_off_on_close=true");
    return args;
}

}  // namespace session
