// Glass to glass inside the computer: a 1080p60 stream at 16 Mbit/s (bench/make_1080p.sh, made on first
// use in the build folder) from the fake phone's server through the real program into the mirror view,
// started from its device card. The server stamps every frame with its wall clock at the write; the page
// measures when the view has drawn that frame on the canvas (the decoder's output callback, after
// drawImage) and when the next animation frame runs after it (the frame is on its way to the screen).
// Reported: p50/p99/max of both, frames written, handed to the decoder and painted, key-frame requests, the painted
// rate, and the CPU time of the program and its web process per painted frame, next to the CPU time per
// frame of `ffmpeg -threads 1` decoding the same stream in the same run (the baseline).
//
// The page's clock: performance.timeOrigin is a whole number of milliseconds here and performance.now()
// moves in 1 ms steps, so the delays read 0.5 to 1.5 ms low.

#include "desktop.hpp"
#include "fake_phone.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int seconds = 10;
constexpr int frames = 60 * seconds;

fs::path stream_path()
{
    fs::path path = fs::path(std::getenv("VELACAST_BINARY_DIR")) / "bench" / "video_1920x1080.h264";
    if (!fs::exists(path)) {
        std::string command = std::string("sh '") + std::getenv("VELACAST_SOURCE_DIR") + "/bench/make_1080p.sh' '" + path.string() + "' " +
                              std::to_string(seconds);
        if (std::system(command.c_str()) != 0) return {};
    }
    return path;
}

// CPU seconds (user and system) of a process and of its descendants that are still running.
double cpu_seconds(pid_t root)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<pid_t, std::pair<pid_t, double>> processes;  // pid -> (parent, seconds)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp … cmajflt
        double user = 0, system = 0;
        fields >> user >> system;
        processes[std::stoi(name)] = {static_cast<pid_t>(parent), (user + system) / tick};
    }
    double total = 0;
    for (const auto& [pid, info] : processes) {
        for (pid_t at = pid; at > 1;) {
            if (at == root) {
                total += info.second;
                break;
            }
            auto found = processes.find(at);
            if (found == processes.end()) break;
            at = found->second.first;
        }
    }
    return total;
}

// The fake phone's server is not the program: its CPU time is taken out.
double server_cpu_seconds(const e2e::FakePhone& phone)
{
    double total = 0;
    for (pid_t pid : phone.server_pids()) total += cpu_seconds(pid);
    return total;
}

double ffmpeg_cpu_seconds(const fs::path& stream)
{
    rusage before{}, after{};
    getrusage(RUSAGE_CHILDREN, &before);
    std::string command = "ffmpeg -v error -threads 1 -f h264 -i '" + stream.string() + "' -f null - >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds_of = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds_of(after.ru_utime) - seconds_of(before.ru_utime) + seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
}

std::size_t key_frame_requests(const e2e::FakePhone& phone, const std::string& serial)
{
    std::ifstream in(fs::path(phone.environment().at("FAKE_PHONE_STATE")) / ("control-" + serial + ".bin"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Nothing but key-frame requests (one byte, type 17) goes out while nobody touches the view.
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x11'));
}

// Runs in the page before the start: wraps the webview's decoder so that every frame the view draws
// is timed against the server's stamp (its timestamp, in microseconds of the wall clock).
constexpr const char* measure_script = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const glass = { drawn: [], shown: [], decoded: 0, chunks: 0, errors: 0, first: 0, last: 0 };
const Real = window.VideoDecoder;
window.VideoDecoder = class extends Real {
  constructor(init) {
    super({
      output: (frame) => {
        const written = frame.timestamp / 1000;
        glass.decoded += 1;
        init.output(frame);
        const drawn = performance.timeOrigin + performance.now();
        glass.drawn.push(drawn - written);
        glass.last = drawn;
        if (!glass.first) glass.first = drawn;
        requestAnimationFrame(() => glass.shown.push(performance.timeOrigin + performance.now() - written));
      },
      error: (error) => { glass.errors += 1; init.error(error); },
    });
  }
  decode(chunk) { glass.chunks += 1; super.decode(chunk); }
};
const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); };
await until(() => $('#devices [data-act=mirror]'), 20000);
$('#devices [data-act=mirror]').click();
let seen = -1;
await until(() => glass.decoded > 0, 30000);
while (glass.decoded !== seen) { seen = glass.decoded; await sleep(1500); }
$('#toolbar [data-act=disconnect]').click();
await until(() => $('#mirror').hidden, 20000);
const pick = (list, q) => { const sorted = [...list].sort((a, b) => a - b); return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]; };
return { drawn50: pick(glass.drawn, 0.5), drawn99: pick(glass.drawn, 0.99), drawnMax: pick(glass.drawn, 1),
         shown50: pick(glass.shown, 0.5), shown99: pick(glass.shown, 0.99), painted: glass.drawn.length,
         chunks: glass.chunks, errors: glass.errors, rate: (glass.drawn.length - 1) * 1000 / (glass.last - glass.first) };
)";

void MirrorGlassToGlass1080p60(benchmark::State& state)
{
    const fs::path stream = stream_path();
    if (stream.empty()) {
        state.SkipWithError("could not make the 1080p stream");
        return;
    }
    for (auto _ : state) {
        e2e::FakePhone phone;
        const std::string serial = "GLASS001";
        json::Json push = {{"match", {"-s", "*", "push", "*", "/data/local/tmp/velacast-server-5.0.1.jar"}},
                           {"stdout", "1 file pushed\n"}};
        phone.set_scenario(e2e::devices_scenario({serial + " device usb:1-1 product:fake model:Bench device:fake transport_id:1"},
                                                 json::Json::array({push})));
        phone.set_server_scenario(serial, {{"fixture", stream.string()}, {"fps", 60}, {"wall_clock_pts", true}, {"frames", frames},
                                           {"key_frame_requests", true}, {"end", "hold"}});
        e2e::Desktop desktop;
        e2e::App app(desktop, phone.environment());
        const double cpu_before = cpu_seconds(app.pid());
        auto result = app.eval(measure_script, std::chrono::seconds(120));
        const double cpu_program = cpu_seconds(app.pid()) - cpu_before - server_cpu_seconds(phone);
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            return;
        }
        const double painted = result.value["painted"].get<double>();
        const double ffmpeg = ffmpeg_cpu_seconds(stream);
        state.counters["p50_drawn_ms"] = result.value["drawn50"].get<double>();
        state.counters["p99_drawn_ms"] = result.value["drawn99"].get<double>();
        state.counters["max_drawn_ms"] = result.value["drawnMax"].get<double>();
        state.counters["p50_next_frame_ms"] = result.value["shown50"].get<double>();
        state.counters["p99_next_frame_ms"] = result.value["shown99"].get<double>();
        state.counters["frames_written"] = frames;
        state.counters["frames_to_decoder"] = result.value["chunks"].get<double>();
        state.counters["frames_painted"] = painted;
        state.counters["painted_per_s"] = result.value["rate"].get<double>();
        state.counters["decoder_errors"] = result.value["errors"].get<double>();
        state.counters["key_frame_requests"] = static_cast<double>(key_frame_requests(phone, serial));
        state.counters["cpu_ms_per_painted_frame"] = cpu_program * 1000 / painted;
        state.counters["ffmpeg_cpu_ms_per_frame"] = ffmpeg * 1000 / frames;
        state.counters["cpu_ratio_to_ffmpeg"] = (cpu_program / painted) / (ffmpeg / frames);
    }
}

}  // namespace

BENCHMARK(MirrorGlassToGlass1080p60)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
