// Glass to glass inside the computer: a 1080p60 stream at 16 Mbit/s (bench/make_1080p.sh, made on first
// use in the build folder) from the fake phone's server through the real program into the mirror view,
// started from its device card. The server stamps every frame at its write; the page times each stage of
// that frame's way against it (see measure_script). Reported: p50/p99 of each stage, frames written,
// handed to the decoder, decoded and painted, key-frame requests, the painted rate, and the CPU time of
// the program and its web process per painted frame, next to the CPU time per frame of `ffmpeg -threads 1`
// decoding the same stream in the same run (the baseline).

#include "desktop.hpp"
#include "fake_phone.hpp"
#include "support/processes.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr int seconds = 10;
constexpr int frames = 60 * seconds;

// The stream of `length` seconds at `size` with a key frame every `key_interval` frames, made on first use.
fs::path stream_path(int length = seconds, int key_interval = 60, const std::string& size = "1920x1080")
{
    std::string name = "video_" + size + (key_interval == 60 ? std::string() : "_k" + std::to_string(key_interval)) + ".h264";
    fs::path path = fs::path(std::getenv("VELACAST_BINARY_DIR")) / "bench" / name;
    if (!fs::exists(path)) {
        std::string command = std::string("sh '") + std::getenv("VELACAST_SOURCE_DIR") + "/bench/make_1080p.sh' '" + path.string() + "' " +
                              std::to_string(length) + " " + size + " " + std::to_string(key_interval);
        if (std::system(command.c_str()) != 0) return {};
    }
    return path;
}

// The fake phone's server is not the program: its CPU time is taken out.
double server_cpu_seconds(const e2e::FakePhone& phone)
{
    double total = 0;
    for (pid_t pid : phone.server_pids()) total += test_support::tree_cpu_seconds(pid);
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
    std::ifstream in(phone.state_dir() / ("control-" + serial + ".bin"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Nothing but key-frame requests (one byte, type 17) goes out while nobody touches the view.
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\x11'));
}

// Runs in the page before the start. Every frame is timed against the server's stamp (its presentation
// time: CLOCK_MONOTONIC in microseconds at the write), read with the test host's exact clock:
// - fed: written -> handed to the decoder (the road through the program and the channel);
// - decode: handed to the decoder -> its output callback;
// - drawn: written -> drawImage of that frame on the canvas returned;
// - shown: written -> the next animation frame after the draw (the page is painted with that picture);
//   steady_shown: the same for frames drawn more than a second after the first (the decoder has started).
// Frames decoded but not drawn were overtaken by a newer one before the page was painted.
constexpr const char* measure_script = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => __velacastMonotonicMs();
const glass = { fed: [], decode: [], drawn: [], drawMs: [], shown: [], steady: [], handed: new Map(), decoded: 0, chunks: 0, errors: 0, first: 0, last: 0 };
const Real = window.VideoDecoder;
window.VideoDecoder = class extends Real {
  constructor(init) {
    super({
      output: (frame) => {
        glass.decoded += 1;
        const handed = glass.handed.get(frame.timestamp);
        if (handed !== undefined) glass.decode.push(now() - handed);
        glass.handed.delete(frame.timestamp);
        init.output(frame);
      },
      error: (error) => { glass.errors += 1; init.error(error); },
    });
  }
  decode(chunk) {
    glass.chunks += 1;
    const at = now();
    glass.handed.set(chunk.timestamp, at);
    glass.fed.push(at - chunk.timestamp / 1000);
    super.decode(chunk);
  }
};
const realDraw = CanvasRenderingContext2D.prototype.drawImage;
CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
  if (!(image instanceof VideoFrame)) return realDraw.call(this, image, ...rest);
  const written = image.timestamp / 1000;
  const began = now();
  realDraw.call(this, image, ...rest);
  const drawn = now();
  glass.drawMs.push(drawn - began);
  glass.drawn.push(drawn - written);
  glass.last = drawn;
  if (!glass.first) glass.first = drawn;
  requestAnimationFrame(() => {
    const shown = now() - written;
    glass.shown.push(shown);
    if (drawn - glass.first > 1000) glass.steady.push(shown);
  });
};
const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); };
await until(() => $('#devices [data-act=mirror]'), 20000);
$('#devices [data-act=mirror]').click();
let seen = -1;
await until(() => glass.decoded > 0, 30000);
while (glass.decoded !== seen) { seen = glass.decoded; await sleep(1500); }
glass.stop = true;
$('#toolbar [data-act=disconnect]').click();
await until(() => $('#mirror').hidden, 20000);
const pick = (list, q) => { const sorted = [...list].sort((a, b) => a - b); return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? -1; };
const figures = { painted: glass.drawn.length, decoded: glass.decoded, chunks: glass.chunks, errors: glass.errors,
                  rate: (glass.drawn.length - 1) * 1000 / (glass.last - glass.first) };
for (const [name, list] of Object.entries({ fed: glass.fed, decode: glass.decode, drawn: glass.drawn, draw_call: glass.drawMs, shown: glass.shown, steady_shown: glass.steady })) {
  figures[name + '50'] = pick(list, 0.5);
  figures[name + '99'] = pick(list, 0.99);
}
figures.drawnMax = pick(glass.drawn, 1);
return figures;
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
        phone.set_scenario(e2e::serving_scenario({e2e::usb_phone_line(serial, "Bench")}));
        phone.set_server_scenario(serial, {{"fixture", stream.string()}, {"fps", 60}, {"monotonic_pts", true}, {"frames", frames},
                                           {"key_frame_requests", true}, {"end", "hold"}});
        e2e::Desktop desktop;
        e2e::App app(desktop, phone.environment());
        const double cpu_before = test_support::tree_cpu_seconds(app.pid());
        auto result = app.eval(measure_script, std::chrono::seconds(120));
        const double cpu_program = test_support::tree_cpu_seconds(app.pid()) - cpu_before - server_cpu_seconds(phone);
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            return;
        }
        const double painted = result.value["painted"].get<double>();
        const double ffmpeg = ffmpeg_cpu_seconds(stream);
        for (const char* stage : {"fed", "decode", "drawn", "draw_call", "shown", "steady_shown"}) {
            state.counters[std::string("p50_") + stage + "_ms"] = result.value[std::string(stage) + "50"].get<double>();
            state.counters[std::string("p99_") + stage + "_ms"] = result.value[std::string(stage) + "99"].get<double>();
        }
        state.counters["max_drawn_ms"] = result.value["drawnMax"].get<double>();
        state.counters["frames_written"] = frames;
        state.counters["frames_to_decoder"] = result.value["chunks"].get<double>();
        state.counters["frames_decoded"] = result.value["decoded"].get<double>();
        state.counters["frames_painted"] = painted;
        state.counters["painted_per_s"] = result.value["rate"].get<double>();
        state.counters["decoder_errors"] = result.value["errors"].get<double>();
        state.counters["key_frame_requests"] = static_cast<double>(key_frame_requests(phone, serial));
        state.counters["cpu_ms_per_painted_frame"] = cpu_program * 1000 / painted;
        state.counters["cpu_ms_per_decoded_frame"] = cpu_program * 1000 / result.value["decoded"].get<double>();
        state.counters["ffmpeg_cpu_ms_per_frame"] = ffmpeg * 1000 / frames;
        state.counters["cpu_ratio_to_ffmpeg"] = (cpu_program / painted) / (ffmpeg / frames);
    }
}

}  // namespace

// Runs in the page before the start, in the Mirror Only mode (no key frame can be asked for). Three
// seconds after the first painted frame the script holds the page's thread for 400 ms, as a long task of
// the page would (a screenshot's encoding, a layout), and then watches for three seconds. Every frame is
// timed against the server's stamp as in measure_script. Reported: the frames painted and handed to the
// decoder in the second after the stall, the time from the stall's end until a painted frame is again no
// later than the steady state before the stall plus two frames, the decoder's largest queue after the
// stall, and the painted delay before and after.
constexpr const char* stall_script = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => __velacastMonotonicMs();
const seen = { drawn: [], fed: [], queue: [] };
const Real = window.VideoDecoder;
window.VideoDecoder = class extends Real {
  decode(chunk) {
    super.decode(chunk);
    seen.fed.push(now());
    seen.queue.push([now(), this.decodeQueueSize]);
  }
};
const realDraw = CanvasRenderingContext2D.prototype.drawImage;
CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
  realDraw.call(this, image, ...rest);
  if (image instanceof VideoFrame) seen.drawn.push([now(), now() - image.timestamp / 1000]);
};
localStorage.setItem('settings', JSON.stringify({ control: false, maxSize: 0 }));
const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); };
await until(() => $('#devices [data-act=mirror]'), 20000);
$('#devices [data-act=mirror]').click();
await until(() => seen.drawn.length > 0, 30000);
await sleep(3000);
const stallStart = now();
while (now() - stallStart < 400) {}
const stallEnd = now();
await sleep(3000);
$('#toolbar [data-act=disconnect]').click();
await until(() => $('#mirror').hidden, 20000);
localStorage.removeItem('settings');
const median = (list) => { const sorted = [...list].sort((a, b) => a - b); return sorted[Math.floor(sorted.length / 2)] ?? -1; };
const before = median(seen.drawn.filter(([at]) => at > stallStart - 2000 && at < stallStart).map(([, late]) => late));
const after = seen.drawn.filter(([at]) => at >= stallEnd);
const caughtUp = after.find(([, late]) => late <= before + 33.4);
return {
  painted_in_second_after: after.filter(([at]) => at < stallEnd + 1000).length,
  fed_in_second_after: seen.fed.filter((at) => at >= stallEnd && at < stallEnd + 1000).length,
  catch_up_ms: caughtUp ? caughtUp[0] - stallEnd : -1,
  max_queue_after: Math.max(0, ...seen.queue.filter(([at]) => at >= stallEnd).map(([, size]) => size)),
  delay_before_ms: before,
  delay_after_ms: median(after.filter(([at]) => at > stallEnd + 1000).map(([, late]) => late)),
  stall_ms: stallEnd - stallStart,
  fed_total: seen.fed.length,
  last_fed_after_stall_ms: seen.fed.length ? seen.fed[seen.fed.length - 1] - stallEnd : -99999,
  max_queue_before: Math.max(0, ...seen.queue.filter(([at]) => at < stallStart).map(([, size]) => size)),
  painted_total: seen.drawn.length,
};
)";

// A 400 ms stall of the page in the Mirror Only mode, in a 640x360 stream at 60 frames a second that has
// no key frame after its first (as a phone that sends one only every several seconds). Small, so that
// the page keeps up with it before the stall even on a loaded machine (at a load of 35 to 55 on 8 cores,
// 1080p60 ran 2.3 s behind before any stall, and 720p60 painted nothing for seconds).
void MirrorStallRecovery360p60(benchmark::State& state)
{
    const fs::path stream = stream_path(30, 1800, "640x360");
    if (stream.empty()) {
        state.SkipWithError("could not make the 1080p stream");
        return;
    }
    for (auto _ : state) {
        e2e::FakePhone phone;
        const std::string serial = "STALL001";
        phone.set_scenario(e2e::serving_scenario({e2e::usb_phone_line(serial, "Bench")}));
        phone.set_server_scenario(serial, {{"fixture", stream.string()}, {"fps", 30}, {"monotonic_pts", true}, {"loop", true}});
        e2e::Desktop desktop;
        e2e::App app(desktop, phone.environment());
        auto result = app.eval(stall_script, std::chrono::seconds(120));
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            return;
        }
        for (const auto& [name, value] : result.value.items()) state.counters[name] = value.get<double>();
    }
}

// Runs in the page: a screenshot from the toolbar of the 1080p60 stream, with the PNG encoded as the
// page does it (argument 1) or by the canvas on the page's thread (argument 0: the webview is made to
// look as if it had no OffscreenCanvas). Reported: the page thread's longest gap between two ticks of a
// 5 ms timer while the screenshot runs, the frames painted meanwhile, and the screenshot's time.
constexpr const char* screenshot_script = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => __velacastMonotonicMs();
if (!useWorker) window.OffscreenCanvas = undefined;
let painted = 0;
const realDraw = CanvasRenderingContext2D.prototype.drawImage;
CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
  realDraw.call(this, image, ...rest);
  if (image instanceof VideoFrame) painted += 1;
};
const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); };
await until(() => $('#devices [data-act=mirror]'), 20000);
$('#devices [data-act=mirror]').click();
await until(() => painted > 0, 30000);
await sleep(2000);
let longest = 0;
let last = now();
const ticker = setInterval(() => {
  const at = now();
  longest = Math.max(longest, at - last);
  last = at;
}, 5);
// The same figures for as long without a screenshot: the baseline of this run.
let paintedBefore = painted;
let started = now();
await sleep(1500);
const baseline = { longest, painted: painted - paintedBefore, ms: now() - started };
longest = 0;
paintedBefore = painted;
started = now();
$('#toolbar [data-act=screenshot]').click();
await until(() => !$('#toast').hidden && /^Screenshot/.test($('#toast').textContent), 20000);
clearInterval(ticker);
const took = now() - started;
const figures = { longest_gap_ms: longest, baseline_longest_gap_ms: baseline.longest, screenshot_ms: took,
                  painted_per_s_meanwhile: (painted - paintedBefore) * 1000 / took, baseline_painted_per_s: baseline.painted * 1000 / baseline.ms,
                  saved: /^Screenshot saved/.test($('#toast').textContent) ? 1 : 0 };
$('#toolbar [data-act=disconnect]').click();
await until(() => $('#mirror').hidden, 20000);
return figures;
)";

void MirrorScreenshotPageHold1080p60(benchmark::State& state)
{
    const fs::path stream = stream_path();
    if (stream.empty()) {
        state.SkipWithError("could not make the 1080p stream");
        return;
    }
    for (auto _ : state) {
        e2e::FakePhone phone;
        const std::string serial = "SHOT0001";
        phone.set_scenario(e2e::serving_scenario({e2e::usb_phone_line(serial, "Bench")}));
        phone.set_server_scenario(serial, {{"fixture", stream.string()}, {"fps", 60}, {"loop", true}});
        e2e::Desktop desktop;
        fs::create_directories(desktop.home() / ".config");
        std::ofstream(desktop.home() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pics\"\n";
        e2e::App app(desktop, phone.environment());
        std::string script = std::string("const useWorker = ") + (state.range(0) ? "true" : "false") + ";\n" + screenshot_script;
        auto result = app.eval(script, std::chrono::seconds(120));
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            return;
        }
        for (const auto& [name, value] : result.value.items()) state.counters[name] = value.get<double>();
    }
}

BENCHMARK(MirrorGlassToGlass1080p60)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(MirrorStallRecovery360p60)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MirrorScreenshotPageHold1080p60)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
