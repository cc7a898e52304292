// Glass to glass inside the computer, read from the screen. A barcoded stream (bench/make_1080p.sh: every
// frame shows its number) goes from the fake phone's server through the real program into the mirror
// view, started from its device card as a user starts it; the same stream, paced the same way
// (bench/paced_annexb.py, an access-unit delimiter after each frame), goes to a native player on a
// desktop of its own, in a window of the program's window's size: ffplay -fflags nobuffer -flags
// low_delay -framedrop -framerate 60, software SDL (no GL framebuffer either), and -probesize 32
// -analyzeduration 0 so that it starts at the first frame instead of after probing seconds of stream.
// For both, a reader grabs the barcode's band from the X display about every millisecond
// (bench/screen_barcode.hpp) and notes when each frame first appeared; the writer logs when it wrote
// each frame. Measured over the steady state (the frames written from the third second on):
//   frames shown per second, written -> visible p50/p99, and the CPU time per shown frame of the program
//   with all its processes (the fake server's taken out) against ffplay's,
// each also as a ratio to the native player measured in the same run, with the load average beside it.
// Streams: the default preset's on a 1080×2400 phone (864×1920, 60 fps, 8 Mbit/s) and 1920×1080 at
// 60 fps and 16 Mbit/s. The program runs in the rendering mode it picks by itself; the "_compositing"
// benchmarks also run it with WebKit's compositing forced on, to show what that mode costs here.
// VELACAST_GLASS_PROFILE and VELACAST_GLASS_PAGE_SCRIPT (below) profile a run and try a page change.
//
// MirrorPageStages1080p60 times each stage of a frame inside the page instead (the test host's exact
// clock against the server's stamp): written -> handed to the decoder, decoding, the draw, written ->
// drawn and -> the next animation frame.

#include "desktop.hpp"
#include "fake_phone.hpp"
#include "screen_barcode.hpp"
#include "support/processes.hpp"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int seconds = 10;
constexpr int frames = 60 * seconds;

// VELACAST_GLASS_FPS paces both players slower than the stream's 60 frames a second (the frames keep
// their numbers; the run keeps its length in seconds): with every frame shown, the CPU time per shown
// frame is the cost of one frame, which a loaded machine does not inflate the way it inflates waiting.
int pace()
{
    const char* fps = std::getenv("VELACAST_GLASS_FPS");
    return fps ? std::clamp(std::atoi(fps), 1, 60) : 60;
}
int frames_paced() { return pace() * seconds; }
// Frames written before this one (the first two seconds) are the start, not the steady state.
constexpr int first_steady_frame = 120;

struct Stream {
    const char* name;
    int width;
    int height;
    const char* bitrate;
};
constexpr Stream portrait{"864x1920_8M", 864, 1920, "8M"};
constexpr Stream landscape{"1920x1080_16M", 1920, 1080, "16M"};

// The stream `file` of `length` seconds at `size` and `bitrate` with a key frame every `key_interval`
// frames, made on first use.
fs::path make_stream(const std::string& file, const std::string& size, const std::string& bitrate, int length = seconds,
                     int key_interval = 60)
{
    fs::path path = fs::path(std::getenv("VELACAST_BINARY_DIR")) / "bench" / file;
    if (!fs::exists(path)) {
        std::string command = std::string("sh '") + std::getenv("VELACAST_SOURCE_DIR") + "/bench/make_1080p.sh' '" + path.string() +
                              "' " + std::to_string(length) + " " + size + " " + bitrate + " " + std::to_string(key_interval);
        if (std::system(command.c_str()) != 0) return {};
    }
    return path;
}

// The file name carries the size: the fake server reads it from there.
fs::path stream_path(const Stream& stream)
{
    return make_stream(std::string("glass_") + stream.name + ".h264", std::to_string(stream.width) + "x" + std::to_string(stream.height),
                       stream.bitrate);
}

double load_average()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// "<frame number> <CLOCK_MONOTONIC µs>" lines, as the fake server's write_log and paced_annexb.py write them.
std::map<int, std::uint64_t> read_writes(const fs::path& log)
{
    std::map<int, std::uint64_t> writes;
    std::ifstream in(log);
    int frame = 0;
    std::uint64_t at = 0;
    while (in >> frame >> at) writes.emplace(frame, at);
    return writes;
}

std::size_t lines_in(const fs::path& file)
{
    std::ifstream in(file);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Waits until the writer has written every frame, then a little for the last ones to show.
void wait_for_writes(const fs::path& log, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (lines_in(log) < static_cast<std::size_t>(frames_paced()) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1500ms);
}

struct Figures {
    double shown_per_s = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    double cpu_ms_per_shown = 0;
    double cores = 0;
    double shown = 0;
    double written = 0;
    double load = 0;
    double unreadable_share = 0;
};

double pick(std::vector<double> list, double q)
{
    if (list.empty()) return -1;
    std::sort(list.begin(), list.end());
    return list[std::min(list.size() - 1, static_cast<std::size_t>(q * static_cast<double>(list.size())))];
}

Figures steady_figures(const std::vector<bench::Sighting>& seen, const std::map<int, std::uint64_t>& writes, const bench::CpuSampler& cpu,
                       const bench::ScreenBarcodeReader& reader, double load)
{
    Figures out;
    out.load = load;
    auto first = writes.lower_bound(first_steady_frame * pace() / 60);
    if (first == writes.end()) return out;
    const std::uint64_t from = first->second;
    const std::uint64_t to = writes.rbegin()->second + 1000000 / pace();
    std::vector<double> latencies;
    for (const auto& sighting : seen) {
        auto written = writes.find(sighting.frame);
        if (sighting.frame < first_steady_frame * pace() / 60 || written == writes.end() || sighting.seen_us < written->second) continue;
        latencies.push_back(static_cast<double>(sighting.seen_us - written->second) / 1000);
    }
    const double span = static_cast<double>(to - from) / 1e6;
    out.written = static_cast<double>(std::distance(first, writes.end()));
    out.shown = static_cast<double>(latencies.size());
    out.shown_per_s = out.shown / span;
    out.p50_ms = pick(latencies, 0.5);
    out.p99_ms = pick(latencies, 0.99);
    const double cpu_seconds = cpu.cpu_seconds(from, to);
    out.cores = cpu_seconds / span;
    out.cpu_ms_per_shown = out.shown > 0 ? cpu_seconds * 1000 / out.shown : -1;
    out.unreadable_share = reader.grabs() ? static_cast<double>(reader.unreadable()) / static_cast<double>(reader.grabs()) : 1;
    return out;
}

// The largest top-level window whose line in `xwininfo -root -tree` holds `wanted` (its title in
// quotes, or its instance name as "(\"name"): its place and size on the root window.
std::optional<bench::ScreenRect> window_rect(const e2e::Desktop& desktop, const std::string& wanted)
{
    std::istringstream tree(desktop.run({"/usr/bin/xwininfo", "-root", "-tree"}));
    std::optional<bench::ScreenRect> found;
    for (std::string line; std::getline(tree, line);) {
        if (line.find(wanted) == std::string::npos) continue;
        // ...  "Velacast": ("velacast" "Velacast")  1040x760+0+0  +0+0
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string geometry, absolute;
        rest >> geometry >> absolute;
        bench::ScreenRect rect;
        if (std::sscanf(geometry.c_str(), "%dx%d", &rect.width, &rect.height) == 2 &&
            std::sscanf(absolute.c_str(), "+%d+%d", &rect.x, &rect.y) == 2 && rect.width > 10 &&
            (!found || rect.width * rect.height > found->width * found->height))
            found = rect;
    }
    return found;
}

// The processes of a tree: `root` and its running descendants, less the trees of `exclude`.
std::vector<pid_t> tree_pids(pid_t root, const std::vector<pid_t>& exclude = {})
{
    std::map<pid_t, pid_t> parents;
    for (const auto& process : test_support::running_processes()) parents[process.pid] = process.parent;
    std::vector<pid_t> out;
    for (const auto& [pid, parent] : parents) {
        for (pid_t at = pid; at > 1;) {
            if (std::find(exclude.begin(), exclude.end(), at) != exclude.end()) break;
            if (at == root) {
                out.push_back(pid);
                break;
            }
            auto found = parents.find(at);
            if (found == parents.end()) break;
            at = found->second;
        }
    }
    return out;
}

// With VELACAST_GLASS_PROFILE=<folder>, each run also records a CPU profile of its player's processes
// over four seconds of the steady state (perf, sampled on the CPU clock), as <folder>/<name>.data, for
// `perf report -i <file> --sort pid,comm,dso`.
void profile_steady_state(const std::string& name, const std::vector<pid_t>& pids)
{
    const char* folder = std::getenv("VELACAST_GLASS_PROFILE");
    if (!folder || pids.empty()) return;
    std::string list;
    for (pid_t pid : pids) list += (list.empty() ? "" : ",") + std::to_string(pid);
    std::this_thread::sleep_for(3s);
    auto perf = ChildProcess::spawn({"/usr/bin/perf", {"record", "-q", "-e", "cpu-clock", "-F", "999", "-p", list, "-o",
                                                       (fs::path(folder) / (name + ".data")).string(), "--", "sleep", "4"}});
    if (perf) (void)perf->wait();
}

struct Measured {
    Figures figures;
    bench::ScreenRect window;
    std::string error;
};

// Starts a mirror session in the page and answers once its first frame is painted and the view has
// settled: the canvas's place in the page.
constexpr const char* start_script = R"(
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms) => { const end = Date.now() + ms; while (!test() && Date.now() < end) await sleep(20); return test(); };
if (!await until(() => $('#devices [data-act=mirror]'), 20000)) throw new Error('no device card');
$('#devices [data-act=mirror]').click();
if (!await until(() => $('#loading').hidden && $('#screen').width > 0, 30000)) throw new Error('no picture');
await sleep(400);
const rect = Element.prototype.getBoundingClientRect.call($('#screen'));
return { x: rect.left, y: rect.top, width: rect.width, height: rect.height, dpr: window.devicePixelRatio };
)";

Measured run_program(const Stream& stream, const fs::path& file, const std::map<std::string, std::string>& environment,
                     const std::string& profile_name, const std::string& page_script = {})
{
    Measured out;
    e2e::FakePhone phone;
    const std::string serial = "GLASS001";
    phone.set_scenario(e2e::serving_scenario({e2e::usb_phone_line(serial, "Bench")}));
    phone.set_server_scenario(serial, {{"fixture", file.string()}, {"fps", pace()}, {"monotonic_pts", true}, {"frames", frames_paced()},
                                       {"key_frame_requests", true}, {"write_log", true}, {"end", "hold"}});
    e2e::Desktop desktop;
    auto env = phone.environment();
    for (const auto& [key, value] : environment) env[key] = value;
    // The test desktops name no rendering mode, so the program chooses its own, as on a user's desktop.
    e2e::App app(desktop, env);
    const double load = load_average();
    bench::CpuSampler cpu([&] {
        double total = test_support::tree_cpu_seconds(app.pid());
        for (pid_t pid : phone.server_pids()) total -= test_support::tree_cpu_seconds(pid);
        return total;
    });
    auto started = app.eval(page_script + "\n" + start_script, 60s);
    if (!started.ok) {
        out.error = "the mirror view did not start: " + started.value.dump();
        return out;
    }
    auto window = window_rect(desktop, "(\"velacast");
    if (!window) {
        out.error = "no window: " + desktop.run({"/usr/bin/xwininfo", "-root", "-tree"});
        return out;
    }
    out.window = *window;
    // The page's pixels are the screen's (no scaling here); the web view fills the window.
    const bench::ScreenRect canvas{window->x + static_cast<int>(started.value["x"].get<double>()),
                                   window->y + static_cast<int>(started.value["y"].get<double>()),
                                   static_cast<int>(started.value["width"].get<double>()),
                                   static_cast<int>(started.value["height"].get<double>())};
    bench::ScreenBarcodeReader reader(desktop.display(), canvas, stream.width, stream.height);
    profile_steady_state(profile_name, tree_pids(app.pid(), phone.server_pids()));
    wait_for_writes(phone.state_dir() / ("writes-" + serial + ".txt"), 60s);
    const auto seen = reader.stop();
    cpu.stop();
    out.figures = steady_figures(seen, read_writes(phone.state_dir() / ("writes-" + serial + ".txt")), cpu, reader, load);
    if (seen.empty()) out.error = "no frame read from the screen";
    return out;
}

Measured run_native(const Stream& stream, const fs::path& file, const bench::ScreenRect& window, const std::string& profile_name)
{
    Measured out;
    out.window = window;
    e2e::Desktop desktop;
    const fs::path fifo = desktop.home() / "stream.h264";
    const fs::path log = desktop.home() / "writes.txt";
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        out.error = "mkfifo failed";
        return out;
    }
    std::vector<std::string> command = {"/usr/bin/env"};
    for (auto& entry : desktop.environment({{"SDL_RENDER_DRIVER", "software"},
                                                          {"SDL_FRAMEBUFFER_ACCELERATION", "0"},
                                                          {"SDL_VIDEODRIVER", "x11"},
                                                          {"SDL_AUDIODRIVER", "dummy"}}))
        command.push_back(entry);
    for (const char* word : {"/usr/bin/ffplay", "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay", "-framedrop",
                             "-probesize", "32", "-analyzeduration", "0", "-an", "-sn", "-window_title", "Native player", "-left", "0", "-top", "0"})
        command.push_back(word);
    command.insert(command.end(), {"-framerate", std::to_string(pace())});
    for (const std::string& word :
         {std::string("-x"), std::to_string(window.width), std::string("-y"), std::to_string(window.height), std::string("-f"), std::string("h264"),
          std::string("-i"), fifo.string()})
        command.push_back(word);
    auto player = ChildProcess::spawn({command.front(), {command.begin() + 1, command.end()}});
    if (!player) {
        out.error = "cannot start ffplay: " + player.error().text;
        return out;
    }
    const double load = load_average();
    const pid_t player_pid = player->pid();
    bench::CpuSampler cpu([player_pid] { return test_support::tree_cpu_seconds(player_pid); });
    const std::string pacer = std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/bench/paced_annexb.py";
    auto writer = ChildProcess::spawn({"/usr/bin/python3", {pacer, file.string(), std::to_string(pace()), std::to_string(frames_paced()), fifo.string(), log.string()}});
    if (!writer) {
        out.error = "cannot start the pacer: " + writer.error().text;
        return out;
    }
    // ffplay shows its window with the first frame.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!window_rect(desktop, "\"Native player\"") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const auto shown = window_rect(desktop, "\"Native player\"");
    if (!shown) {
        out.error = "ffplay showed no window";
        return out;
    }
    bench::ScreenRect video = bench::fit_rect(shown->width, shown->height, stream.width, stream.height);
    video.x += shown->x;
    video.y += shown->y;
    bench::ScreenBarcodeReader reader(desktop.display(), video, stream.width, stream.height);
    profile_steady_state(profile_name, {player_pid});
    wait_for_writes(log, 60s);
    const auto seen = reader.stop();
    cpu.stop();
    out.figures = steady_figures(seen, read_writes(log), cpu, reader, load);
    if (seen.empty()) out.error = "no frame read from the screen";
    return out;
}

void report(benchmark::State& state, const std::string& prefix, const Figures& figures)
{
    state.counters[prefix + "shown_per_s"] = figures.shown_per_s;
    state.counters[prefix + "p50_ms"] = figures.p50_ms;
    state.counters[prefix + "p99_ms"] = figures.p99_ms;
    state.counters[prefix + "cpu_ms_per_shown"] = figures.cpu_ms_per_shown;
    state.counters[prefix + "cores"] = figures.cores;
    state.counters[prefix + "load"] = figures.load;
}

void print_table(const std::string& title, const Figures& native, const std::vector<std::pair<std::string, Figures>>& programs)
{
    std::printf("\n%s (steady state: frames written from the third second on)\n", title.c_str());
    std::printf("  %-22s %9s %9s %9s %11s %7s %7s %9s\n", "", "shown/s", "p50 ms", "p99 ms", "cpu ms/fr", "cores", "load", "unread");
    auto line = [](const std::string& name, const Figures& f) {
        std::printf("  %-22s %9.1f %9.1f %9.1f %11.2f %7.2f %7.1f %8.1f%%\n", name.c_str(), f.shown_per_s, f.p50_ms, f.p99_ms,
                    f.cpu_ms_per_shown, f.cores, f.load, f.unreadable_share * 100);
    };
    line("native player", native);
    for (const auto& [name, f] : programs) {
        line(name, f);
        std::printf("  %-22s %8.2fx %8.2fx %8.2fx %10.2fx\n", "  ratio to native", f.shown_per_s / native.shown_per_s, f.p50_ms / native.p50_ms,
                    f.p99_ms / native.p99_ms, f.cpu_ms_per_shown / native.cpu_ms_per_shown);
    }
    std::fflush(stdout);
}

// One stream: the program as it starts by itself, then the native player in a window of the same size,
// then (when asked) the program with WebKit's compositing forced on.
void GlassToGlass(benchmark::State& state, const Stream& stream, bool with_compositing)
{
    const fs::path file = stream_path(stream);
    if (file.empty()) {
        state.SkipWithError("could not make the stream (ffmpeg with libx264 needed)");
        return;
    }
    for (auto _ : state) {
        std::vector<std::pair<std::string, Figures>> programs;
        const Measured program = run_program(stream, file, {}, std::string(stream.name) + "_program");
        if (!program.error.empty()) {
            state.SkipWithError(("program: " + program.error).c_str());
            return;
        }
        programs.emplace_back("program", program.figures);
        const Measured native = run_native(stream, file, program.window, std::string(stream.name) + "_native");
        if (!native.error.empty()) {
            state.SkipWithError(("native player: " + native.error).c_str());
            return;
        }
        // VELACAST_GLASS_PAGE_SCRIPT: a script run in the page before the start, to try a change of the
        // page (a style, a decoder setting) without a build: the program runs once more with it.
        if (const char* script = std::getenv("VELACAST_GLASS_PAGE_SCRIPT")) {
            const Measured tried = run_program(stream, file, {}, std::string(stream.name) + "_page_script", script);
            if (!tried.error.empty()) {
                state.SkipWithError(("program with the page script: " + tried.error).c_str());
                return;
            }
            programs.emplace_back("program + page script", tried.figures);
            report(state, "page_script_", tried.figures);
        }
        if (with_compositing) {
            // Here this mode may show nothing in the whole run; that is its figure, not a failure.
            const Measured forced = run_program(stream, file, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, std::string(stream.name) + "_compositing");
            if (!forced.error.empty()) std::printf("program, compositing: %s\n", forced.error.c_str());
            programs.emplace_back("program, compositing", forced.figures);
            report(state, "compositing_", forced.figures);
        }
        report(state, "native_", native.figures);
        report(state, "program_", program.figures);
        state.counters["ratio_shown"] = program.figures.shown_per_s / native.figures.shown_per_s;
        state.counters["ratio_p50"] = program.figures.p50_ms / native.figures.p50_ms;
        state.counters["ratio_p99"] = program.figures.p99_ms / native.figures.p99_ms;
        state.counters["ratio_cpu_per_shown"] = program.figures.cpu_ms_per_shown / native.figures.cpu_ms_per_shown;
        print_table(std::string(stream.name) + ", window " + std::to_string(program.window.width) + "x" + std::to_string(program.window.height), native.figures,
                    programs);
    }
}

void GlassToGlassPortrait(benchmark::State& state) { GlassToGlass(state, portrait, false); }
void GlassToGlass1080p(benchmark::State& state) { GlassToGlass(state, landscape, false); }
void GlassToGlassPortrait_compositing(benchmark::State& state) { GlassToGlass(state, portrait, true); }
void GlassToGlass1080p_compositing(benchmark::State& state) { GlassToGlass(state, landscape, true); }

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

void MirrorPageStages1080p60(benchmark::State& state)
{
    const fs::path stream = make_stream("video_1920x1080.h264", "1920x1080", "16M");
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
    const fs::path stream = make_stream("video_640x360_k1800.h264", "640x360", "16M", 30, 1800);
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
    const fs::path stream = make_stream("video_1920x1080.h264", "1920x1080", "16M");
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

BENCHMARK(GlassToGlassPortrait)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GlassToGlass1080p)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GlassToGlassPortrait_compositing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GlassToGlass1080p_compositing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(MirrorPageStages1080p60)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(MirrorStallRecovery360p60)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MirrorScreenshotPageHold1080p60)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
