#pragma once
// A session's mute flag: written by set_muted on the main thread, read once per callback by the sound
// output. A lone flag, so an atomic and no lock.

#include <atomic>

namespace audio {

using MuteFlag = std::atomic<bool>;

}  // namespace audio
