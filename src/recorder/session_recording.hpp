#pragma once
// Ending a session's recording when the session stops.

#include "base/app_link.hpp"
#include "recorder/recorder.hpp"

#include <string_view>

namespace recorder {

// Takes the recording out of the session's Recorder, finishes the open movie file and emits
// `recording-stopped` for `serial` through `app`; does nothing when no recording is armed. Blocks while
// the file is finished.
void session_stop_recording(Recorder& recorder, AppLink& app, std::string_view serial);

}  // namespace recorder
