#include "recorder/recorder.hpp"

namespace recorder {

void record_video_packet(Recorder&, std::uint64_t, std::span<const std::uint8_t>, std::span<const std::uint8_t>,
                         VideoSize, AppLink&, std::string_view)
{
    // FIXME: no recording can be armed yet, so there is nothing to write.
}

}  // namespace recorder
