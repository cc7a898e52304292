#include "recorder/session_recording.hpp"

namespace recorder {

void session_stop_recording(session::Session&)
{
    // FIXME: no recording can be armed yet, so there is never one to finish.
}

}  // namespace recorder
