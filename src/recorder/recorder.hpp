#pragma once
// A session's recording slot, shared by the session record, its video thread and its sound thread.
//
// FIXME: recordings are not built yet; the slot is always empty, so no recording can be armed and the
// hooks below record nothing.

#include "base/app_link.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace recorder {

class Recorder {
};

// Called by the video thread for every media packet, after its payload was read and before it goes to
// the page. Borrows the payload and the latest configuration for the call only. Never fails: a failure
// ends the recording, not the stream.
void record_video_packet(Recorder& recorder, std::uint64_t header_value, std::span<const std::uint8_t> payload,
                         std::span<const std::uint8_t> latest_config, VideoSize last_size,
                         AppLink& app, std::string_view serial);

}  // namespace recorder
