#include "recorder/session_recording.hpp"

namespace recorder {

void session_stop_recording(Recorder&, AppLink&, std::string_view)
{
    // FIXME: no recording can be armed yet, so there is never one to finish.
}

}  // namespace recorder
