// A mirroring session end to end in the real program, on both roads of the page's channels in one run:
// the stream of the URI scheme (road "stream", the baseline) and the socket of the program's web-process
// extension (road "socket"). The fake phone's server stamps every media packet with CLOCK_MONOTONIC at its
// write, the session's video thread relays it, and the page's handler reads the same clock exactly (the
// test host's __velacastMonotonicMs). Reported per road:
// - a real 1080p60 H.264 stream at 16 Mbit/s (bench/make_1080p.sh, made into the build folder on first
//   use) with its large key frames: delay p50/p99/max over all frames, key frames' p50 and max, and the
//   CPU of the program and of its web process that moving it costs (percent of one core, over what they
//   use idle);
// - the same rate with 33,333-byte filler frames, and the bare channel at that rate and size (the test
//   host's stream operation: send() to handler), so the session path's share of the delay shows.
// At the end, every figure of the socket as a ratio to the stream's from this run.

#include "program.hpp"
#include "road_figures.hpp"
#include "support/processes.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int frames = 900;         // 15 s
constexpr int frame_size = 33'333;  // 16 Mbit/s at 60 frames/s

using namespace bench;

std::map<int, e2e::Program> hosts;

e2e::Program& host(int road)
{
    e2e::Program& host = hosts[road];
    if (host.app) return host;
    host.start({.scenario = e2e::serving_scenario(),
                .binary = road == socket_road ? e2e::test_host_path() : e2e::stream_road_host_path()});
    // Measured here: whichever benchmark ran first after start-up had a p99 three to four times the
    // other's, in either order, and the same volume of messages sent at full speed did not change
    // that; a paced stream of the same length did. So one such stream goes first, unmeasured.
    host.app->eval(R"(
        const ipc = window.__VELACAST_INTERNALS__;
        const channel = new ipc.Channel();
        await ipc.invoke('plugin:test|stream', { channel, count: )" + std::to_string(frames) + ", size: " + std::to_string(frame_size + 10) + R"(, intervalUs: 16667 });
        channel.close();)",
                   std::chrono::seconds(30));
    return host;
}

// The real stream, made once into the build folder.
std::string stream_1080p()
{
    const std::string path = std::string(std::getenv("VELACAST_BINARY_DIR")) + "/bench/video_1920x1080.h264";
    if (!std::filesystem::exists(path)) {
        const std::string command = "sh " + std::string(std::getenv("VELACAST_SOURCE_DIR")) + "/bench/make_1080p.sh " + path + " 10";
        if (std::system(command.c_str()) != 0) std::filesystem::remove(path);
    }
    return path;
}

// CPU time (user and system) in seconds of the program and of the web processes it started.
std::pair<double, double> cpu_seconds(pid_t program)
{
    double web = 0;
    for (pid_t pid : test_support::children_named(program, "WebKitWebProces"))
        if (auto stat = test_support::process_stat(pid)) web += stat->cpu_seconds;
    auto own = test_support::process_stat(program);
    return {own ? own->cpu_seconds : 0.0, web};
}

// Percent of one core that the program and its web processes used while `work` ran.
template <class Work>
std::pair<double, double> cpu_percent(pid_t program, Work work)
{
    const auto [program_before, web_before] = cpu_seconds(program);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto [program_after, web_after] = cpu_seconds(program);
    return {100 * (program_after - program_before) / seconds, 100 * (web_after - web_before) / seconds};
}

// The page side: `sent_us(message)` reads the sender's stamp from a message, or null for a message that
// is not measured; `start()` starts the stream; `finish()` resolves when the sender is done or the
// session has stopped.
const std::string measure_prefix = R"(
const ipc = window.__VELACAST_INTERNALS__;
const channel = new ipc.Channel();
const latencies = [];
const keys = [];
const arrivals = [];
channel.onmessage = (m) => {
  const sent = sent_us(m);
  if (sent === null) return;
  const now = __velacastMonotonicMs();
  latencies.push(now - sent / 1000);
  if (m[0] === 2 && m[1] === 1) keys.push(now - sent / 1000);
  arrivals.push(now);
};
await channel.open();
)";

const std::string measure_suffix = R"(
const deadline = Date.now() + 60000;
while (latencies.length < expected && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
await finish();
channel.close();
const sorted = (list) => [...list].sort((a, b) => a - b);
const at = (list, q) => list.length ? list[Math.min(list.length - 1, Math.floor(q * list.length))] : -1;
const all = sorted(latencies), key = sorted(keys);
const span = (arrivals[arrivals.length - 1] - arrivals[0]) / 1000;
return [all.length, (arrivals.length - 1) / span, at(all, 0.5), at(all, 0.99), all[all.length - 1],
        key.length, at(key, 0.5), key.length ? key[key.length - 1] : -1];
)";

void report(benchmark::State& state, int road, const std::string& figure, const e2e::ScriptResult& result, bool with_keys)
{
    if (!result.ok) {
        state.SkipWithError(result.value.dump().c_str());
        return;
    }
    state.counters["frames_delivered"] = result.value[0].get<double>();
    state.counters["frames_per_s"] = result.value[1].get<double>();
    record(state, road, figure + "_p50_ms", result.value[2].get<double>());
    record(state, road, figure + "_p99_ms", result.value[3].get<double>());
    record(state, road, figure + "_max_ms", result.value[4].get<double>());
    if (!with_keys) return;
    state.counters["key_frames"] = result.value[5].get<double>();
    record(state, road, figure + "_key_p50_ms", result.value[6].get<double>());
    record(state, road, figure + "_key_max_ms", result.value[7].get<double>());
}

std::string session_script(const std::string& serial, int expected)
{
    return R"(
        const sent_us = (m) => m[0] === 2 ? Number(new DataView(m.buffer, m.byteOffset + 2, 8).getBigUint64(0, false)) : null;
        const expected = )" + std::to_string(expected) + ";" + measure_prefix + R"(
        const options = { maxSize: 0, bitRate: 16000000, maxFps: 60, stayAwake: false, control: true, audio: false };
        await ipc.invoke('start_session', { serial: ')" + serial + R"(', options, onVideo: channel });
        const finish = () => ipc.invoke('stop_session', { serial: ')" + serial + "' });" + measure_suffix;
}

void Session1080pH264At60fps(benchmark::State& state)
{
    const int road = static_cast<int>(state.range(0));
    state.SetLabel(road_names[road]);
    const std::string stream = stream_1080p();
    if (!std::filesystem::exists(stream)) {
        state.SkipWithError("bench/make_1080p.sh could not make the stream (ffmpeg with libx264 needed)");
        for (auto _ : state) {}
        return;
    }
    auto& bench_host = host(road);
    for (auto _ : state) {
        std::string serial = "REAL" + std::to_string(road);
        bench_host.phone->set_server_scenario(serial, {{"fixture", stream}, {"fps", 60}, {"monotonic_pts", true},
                                                       {"frames", frames}, {"loop", true}, {"end", "hold"}});
        // The page costs CPU while nothing moves (the window repaints under software rendering): measured
        // first, idle, and taken off, so that what remains is the cost of moving the video.
        const auto idle = cpu_percent(bench_host.app->pid(), [] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
        e2e::ScriptResult result;
        const auto moving = cpu_percent(bench_host.app->pid(), [&] {
            result = bench_host.app->eval(session_script(serial, frames), std::chrono::seconds(90));
        });
        report(state, road, "1080p", result, true);
        record(state, road, "1080p_cpu_program_pct", moving.first - idle.first);
        record(state, road, "1080p_cpu_web_process_pct", moving.second - idle.second);
        record(state, road, "1080p_cpu_both_pct", moving.first - idle.first + moving.second - idle.second);
        state.counters["idle_cpu_both_pct"] = idle.first + idle.second;
    }
}

void SessionFillerAt60fps16Mbit(benchmark::State& state)
{
    const int road = static_cast<int>(state.range(0));
    state.SetLabel(road_names[road]);
    auto& bench_host = host(road);
    for (auto _ : state) {
        std::string serial = "FILL" + std::to_string(road);
        bench_host.phone->set_server_scenario(serial, {{"fps", 60}, {"frame_size", frame_size}, {"monotonic_pts", true},
                                                       {"frames", frames}, {"loop", true}, {"end", "hold"}});
        bench_host.app->invoke("plugin:test|loop_stall");
        auto result = bench_host.app->eval(session_script(serial, frames), std::chrono::seconds(90));
        auto stall = bench_host.app->invoke("plugin:test|loop_stall");
        report(state, road, "session", result, false);
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

// The bare channel at the same rate and size: the test host's worker stamps each message (little-endian
// CLOCK_MONOTONIC microseconds in its first 8 bytes) and sends it; no socket, no session.
void ChannelOnlyAt60fps16Mbit(benchmark::State& state)
{
    const int road = static_cast<int>(state.range(0));
    state.SetLabel(road_names[road]);
    auto& bench_host = host(road);
    for (auto _ : state) {
        bench_host.app->invoke("plugin:test|loop_stall");
        auto result = bench_host.app->eval(R"(
            const sent_us = (m) => Number(new DataView(m.buffer, m.byteOffset, 8).getBigUint64(0, true));
            const expected = )" + std::to_string(frames) + ";" + measure_prefix + R"(
            const done = ipc.invoke('plugin:test|stream', { channel, count: expected, size: )" +
                                           std::to_string(frame_size + 10) + R"(, intervalUs: 16667 });
            const finish = () => done;)" + measure_suffix,
                                           std::chrono::seconds(90));
        auto stall = bench_host.app->invoke("plugin:test|loop_stall");
        report(state, road, "channel", result, false);
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

}  // namespace

BENCHMARK(ChannelOnlyAt60fps16Mbit)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionFillerAt60fps16Mbit)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Session1080pH264At60fps)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    run_and_print_ratios(argc, argv);
    hosts.clear();
}
