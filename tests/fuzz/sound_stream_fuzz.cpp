// Feeds arbitrary bytes, as the phone's side of the audio connection, to the sound thread's body: the
// codec id, then framed PCM packets into the queue, the sound output and the recording step. The output
// is ALSA's null device, in a home folder of the target's own. At most one `audio-status` may come out.

#include "audio/sound_thread.hpp"
#include "recorder/recorder.hpp"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CountingApp final : public AppLink {
public:
    void emit(std::string_view event, const json::Json&) override
    {
        std::lock_guard lock(mutex);
        if (event == "audio-status") ++statuses;
    }
    Result<void> write_clipboard_text(std::string) override { return {}; }

    std::mutex mutex;
    int statuses = 0;
};

void check(bool condition)
{
    if (!condition) std::abort();
}

fs::path& home()
{
    static fs::path path;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // ALSA reads ~/.asoundrc when it first opens a device.
    std::string pattern = (fs::temp_directory_path() / "velacast-fuzz-sound-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    home() = pattern;
    std::ofstream(home() / ".asoundrc") << "pcm.!default { type null }\n";
    setenv("HOME", home().c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(home(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A memory file stands in for the socket: the thread only reads, and the end of the file is the end
    // of the stream.
    Fd file(::memfd_create("audio-connection", MFD_CLOEXEC));
    check(file.valid());
    check(size == 0 || ::write(file.get(), data, size) == static_cast<ssize_t>(size));
    check(::lseek(file.get(), 0, SEEK_SET) == 0);

    auto app = std::make_shared<CountingApp>();
    auto recorder = std::make_shared<recorder::Recorder>();
    audio::run_sound_stream({app, "FUZZ", std::make_shared<audio::MuteFlag>(), recorder, std::move(file)});
    check(app->statuses <= 1);
    return 0;
}
