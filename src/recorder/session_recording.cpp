#include "recorder/session_recording.hpp"

namespace recorder {

void session_stop_recording(Recorder& recorder, AppLink& app, std::string_view serial)
{
    auto recording = recorder.take();
    if (!recording) return;
    auto finished = finish_recording(std::move(*recording));
    if (finished) emit_recording_stopped(app, serial, *finished, std::nullopt);
    else emit_recording_stopped(app, serial, {}, finished.error().text);
}

}  // namespace recorder
