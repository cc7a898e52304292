/*
 * Turns the phone's audio codec id into the text shown when sound cannot play, and sends the
 * audio-status event to the app.
 */
#include "audio/audio_status.hpp"

#include "base/app_link.hpp"

#include <cstdio>

namespace audio {

std::optional<std::string> unplayable_codec_message(std::uint32_t codec_id)
{
    switch (codec_id) {
    case raw_audio_codec: return std::nullopt;
    case 0: return "Sound needs Android 11 or newer.";
    case 1: return "The phone could not capture sound.";
    }
    // Eight hex digits plus the terminator fit any 32-bit id; 255 prints as 000000ff.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", codec_id);
    return "Unexpected audio format (" + std::string(hex) + ").";
}

void emit_audio_status(AppLink& app, std::string_view serial, AudioState state,
                       const std::optional<std::string>& message)
{
    json::Json payload = json::Json::object();
    payload["serial"] = serial;
    // Any state other than Playing is sent as unavailable.
    payload["state"] = state == AudioState::Playing ? "playing" : "unavailable";
    payload["message"] = message ? json::Json(*message) : json::Json(nullptr);
    app.emit("audio-status", payload);
}

}  // namespace audio
