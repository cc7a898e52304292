// Feeds arbitrary packets, as a session's video and sound threads hand them over, to an armed recording
// in a folder of its own, then stops it. Every finished file must exist and begin with its file-type box.
//
// The input is a list of steps, each a kind byte, the packet header's u64 (big-endian: bit 61 key frame,
// the low bits the time), a u16 payload length (big-endian) and the payload:
//   kind % 4 == 0  a video packet, with the latest configuration and video size
//   kind % 4 == 1  a sound packet
//   kind % 4 == 2  the configuration packet: the payload becomes the latest configuration
//   kind % 4 == 3  a session packet: the u64's two halves become the video size
// The first byte says whether the session has sound (bit 0). A step cut short ends the input.

#include "base/big_endian.hpp"
#include "recorder/recorder.hpp"
#include "recorder/session_recording.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

namespace {

namespace fs = std::filesystem;

class NoPage final : public AppLink {
public:
    void emit(std::string_view, const json::Json&) override {}
    Result<void> write_clipboard_text(std::string) override { return {}; }
};

void check(bool condition)
{
    if (!condition) std::abort();
}

fs::path& folder()
{
    static fs::path path;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A file may not grow past 16 MiB: a write beyond fails (EFBIG) instead of filling the disk, and the
    // recording ends with that failure.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16 << 20, 16 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string pattern = (fs::temp_directory_path() / "velacast-fuzz-recorder-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    folder() = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(folder(), ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    NoPage app;
    recorder::Recorder recorder;
    check(recorder.arm({.base_path = folder() / "Fuzz", .with_sound = (data[0] & 1) != 0}));

    std::vector<std::uint8_t> config;
    VideoSize video_size{1280, 720};
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (rest.size() >= 11) {
        const std::uint8_t kind = rest[0] % 4;
        const auto value = read_be<std::uint64_t>(rest.data() + 1);
        const std::size_t length = read_be<std::uint16_t>(rest.data() + 9);
        if (rest.size() - 11 < length) break;
        const auto payload = rest.subspan(11, length);
        rest = rest.subspan(11 + length);
        if (kind == 0) recorder::record_video_packet(recorder, value, payload, config, video_size, app, "FUZZ");
        else if (kind == 1) recorder::record_sound_packet(recorder, value, payload, app, "FUZZ");
        else if (kind == 2) config.assign(payload.begin(), payload.end());
        else video_size = {static_cast<std::uint32_t>(value >> 32), static_cast<std::uint32_t>(value)};
    }

    if (auto recording = recorder.take()) {
        auto finished = recorder::finish_recording(std::move(*recording));
        for (const auto& path : finished.paths) {
            std::ifstream file(path, std::ios::binary);
            char head[8] = {};
            check(file.read(head, sizeof head) && std::string_view(head + 4, 4) == "ftyp");
        }
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder(), ignored)) fs::remove(entry.path(), ignored);
    return 0;
}
