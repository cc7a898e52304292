#pragma once
// The `audio-status` event, {serial, state, message}, and what each audio codec id from the phone means
// for it.

#include "base/app_link.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>


namespace audio {

// The audio connection's codec id for raw 48 kHz stereo s16le PCM: a zero byte, then "raw".
inline constexpr std::uint32_t raw_audio_codec = 0x00726177;

enum class AudioState { Playing, Unavailable };

// Why the phone's sound cannot play for this codec id, or none for raw PCM.
std::optional<std::string> unplayable_codec_message(std::uint32_t codec_id);

// Emits `audio-status` with the message as a JSON string, or null without one. A failure to emit is
// ignored. Any thread.
void emit_audio_status(AppLink& app, std::string_view serial, AudioState state,
                       const std::optional<std::string>& message);

}  // namespace audio
