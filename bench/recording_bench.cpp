// Recording throughput: a 10-second 1080p60 stream at 16 Mbit/s (made by make_1080p.sh on first use)
// with its 48 kHz stereo sound in 10 ms packets, written through the movie writer into a finished file,
// against `ffmpeg -f h264 -i stream.h264 -c copy out.mov` on the same stream in the same run (the
// baseline). Our side includes the one fsync that finalizing does; ffmpeg's includes its start-up.
// The ratio printed at the end is ffmpeg's time over ours: above 1, the writer is faster.
//
// The recording's cost per media packet on the video thread: record_video_packet for every frame of the
// stream (with the sound thread's record_sound_packet calls between them, as they arrive) while a
// recording is armed, timed call by call; median and p99 of the calls that open no file, against the
// same call with nothing armed (the cost every session pays) as the baseline.

#include "recorder/annexb.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"
#include "recorder/recorder.hpp"
#include "recorder/session_recording.hpp"
#include "support/app_doubles.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t frame_us = 1'000'000 / 60;
constexpr std::size_t sound_packet_frames = 480;

struct Stream {
    Bytes config;
    std::vector<std::pair<bool, Bytes>> frames;  // key flag, Annex-B access unit
    std::filesystem::path file;
    std::size_t bytes = 0;
};

std::filesystem::path work_folder()
{
    const char* binary = std::getenv("VELACAST_BINARY_DIR");
    std::filesystem::path folder = std::filesystem::path(binary ? binary : ".") / "bench" / "recording";
    std::filesystem::create_directories(folder);
    return folder;
}

// Cuts the stream the way the phone sends it: SPS and PPS as the configuration, then one access unit
// per picture slice with the units before it.
const Stream& stream()
{
    static const Stream cut = [] {
        Stream s;
        s.file = work_folder() / "stream_1080p60.h264";
        if (!std::filesystem::exists(s.file)) {
            const std::string script = std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/bench/make_1080p.sh";
            if (std::system((script + " '" + s.file.string() + ".part' 10 && mv '" + s.file.string() + ".part' '" +
                             s.file.string() + "'").c_str()) != 0)
                throw std::runtime_error("cannot make the 1080p stream");
        }
        std::ifstream in(s.file, std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(in), {}};
        s.bytes = data.size();
        Bytes pending;
        auto start_code = [](Bytes& out, std::span<const std::uint8_t> unit) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), unit.begin(), unit.end());
        };
        for (auto unit : recorder::split_annexb_nals(data)) {
            const auto type = recorder::nal_type(unit);
            if (type == recorder::nal_type_sps || type == recorder::nal_type_pps) {
                if (s.frames.empty()) start_code(s.config, unit);
                continue;
            }
            start_code(pending, unit);
            if (type == 1 || type == 5) s.frames.emplace_back(type == 5, std::exchange(pending, {}));
        }
        return s;
    }();
    return cut;
}

double g_writer_seconds = 0;
double g_ffmpeg_seconds = 0;
double g_armed_median_us = 0;
double g_armed_p99_us = 0;
double g_idle_median_us = 0;

void RecordingWriter(benchmark::State& state)
{
    const Stream& s = stream();
    const Bytes pcm(sound_packet_frames * 4, 0x11);
    const auto path = work_folder() / "writer.mov";
    constexpr std::uint64_t start = 1'000'000;
    for (auto _ : state) {
        const auto began = Clock::now();
        std::filesystem::remove(path);  // files are only ever created new
        auto created = recorder::create_movie_file([&](std::uint32_t) { return path; }, s.config, 1920, 1080, start,
                                                   recorder::WithSound::Yes);
        if (!created) {
            state.SkipWithError(created.error().text.c_str());
            return;
        }
        std::optional<recorder::MovieFile> file = std::move(*created);
        std::uint64_t sound_frames = 0;
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            const std::uint64_t pts = start + i * frame_us;
            (void)recorder::write_video_sample(*file, s.frames[i].second, pts, s.frames[i].first, pts);
            for (std::uint64_t t; (t = start + sound_frames * 1'000'000 / 48'000) < pts + frame_us;
                 sound_frames += sound_packet_frames)
                (void)recorder::write_sound_samples(*file, t, pcm, t);
        }
        std::vector<std::filesystem::path> finished;
        if (auto done = recorder::finalize_movie_file(file, finished); !done) state.SkipWithError(done.error().text.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        state.SetIterationTime(seconds);
        g_writer_seconds += seconds / static_cast<double>(state.max_iterations);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
}

void FfmpegCopy(benchmark::State& state)
{
    const Stream& s = stream();
    const auto out = work_folder() / "ffmpeg.mov";
    const std::string command = "ffmpeg -nostdin -hide_banner -v error -y -f h264 -framerate 60 -i '" + s.file.string() +
                                "' -c copy '" + out.string() + "'";
    for (auto _ : state) {
        const auto began = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        state.SetIterationTime(seconds);
        g_ffmpeg_seconds += seconds / static_cast<double>(state.max_iterations);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
}

// The time of every video call but those that opened a file, in microseconds.
void RecordingStepPerPacket(benchmark::State& state)
{
    const Stream& s = stream();
    const Bytes pcm(sound_packet_frames * 4, 0x11);
    const bool armed = state.range(0) == 1;
    test_support::RecordingAppLink app;
    std::vector<double> costs;
    for (auto _ : state) {
        recorder::Recorder slot;
        std::filesystem::remove(work_folder() / "step.mov");  // so every round writes the same file name
        if (armed && !slot.arm(recorder::RecordingSession{.base_path = work_folder() / "step", .with_sound = true})) {
            state.SkipWithError("cannot arm");
            return;
        }
        std::uint64_t sound_frames = 0;
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            const std::uint64_t pts = i * frame_us;
            const std::uint64_t value = pts | (s.frames[i].first ? recorder::key_frame_bit : 0);
            const auto began = Clock::now();
            recorder::record_video_packet(slot, value, s.frames[i].second, s.config, {1920, 1080}, app, "BENCH");
            const double micros = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
            if (i > 0) costs.push_back(micros);  // the first frame opens the file
            for (std::uint64_t t; (t = sound_frames * 1'000'000 / 48'000) < pts + frame_us; sound_frames += sound_packet_frames)
                recorder::record_sound_packet(slot, t, pcm, app, "BENCH");
        }
        recorder::session_stop_recording(slot, app, "BENCH");
    }
    std::sort(costs.begin(), costs.end());
    const double median = costs[costs.size() / 2];
    const double p99 = costs[costs.size() * 99 / 100];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    if (armed) g_armed_p99_us = p99, g_armed_median_us = median;
    else g_idle_median_us = median;
}

BENCHMARK(RecordingStepPerPacket)->ArgName("armed")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegCopy)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RecordingWriter)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g_writer_seconds > 0 && g_ffmpeg_seconds > 0)
        std::printf("writer speed / ffmpeg -c copy speed: %.2f (mean %.1f ms against %.1f ms)\n",
                    g_ffmpeg_seconds / g_writer_seconds, g_writer_seconds * 1000, g_ffmpeg_seconds * 1000);
    if (g_idle_median_us > 0)
        std::printf("recording step per video packet: median %.1f us, p99 %.1f us (nothing armed: median %.2f us)\n",
                    g_armed_median_us, g_armed_p99_us, g_idle_median_us);
    benchmark::Shutdown();
    return 0;
}
