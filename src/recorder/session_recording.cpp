/*
 * Stops a recording from outside the packet threads: take() empties the slot under the lock, then
 * the file is finished and reported.
 */
#include "recorder/session_recording.hpp"

namespace recorder {

void session_stop_recording(Recorder& recorder, AppLink& app, std::string_view serial)
{
    auto recording = recorder.take();
    if (!recording) return;
    auto finished = finish_recording(std::move(*recording));
    std::optional<std::string> error;
    if (finished.error) error = finished.error->text;
    emit_recording_stopped(app, serial, finished.paths, std::move(error));
}

}  // namespace recorder
