#pragma once
// Ending a session's recording when the session stops.

namespace session {
struct Session;
}

namespace recorder {

// Takes the session's recording out of its Recorder, finishes the open movie file and emits
// `recording-stopped`; does nothing when no recording is armed. Blocks while the file is finished.
void session_stop_recording(session::Session& session);

}  // namespace recorder
