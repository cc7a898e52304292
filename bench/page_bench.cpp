// The bridge between the program and its page, measured in the real program, on both roads of the
// page's channels in one run: the stream of the URI scheme (road "stream", the baseline: what the page
// takes without the program's web-process extension) and the extension's socket (road "socket"):
// - channel throughput flat out with 64 KiB messages, against a plain loopback TCP copy of the same bytes
//   (the ceiling of moving bytes between two processes on this machine);
// - channel latency from send() to the page's handler, on the exact clock (the sender stamps
//   CLOCK_MONOTONIC and the page reads the same clock through the test host's __velacastMonotonicMs):
//   100 KB at 60 messages/s (a 1080p stream at a high bit rate), 16-byte messages at 1,000/s, and 250 KB
//   messages (a 1080p key frame) at 10/s; with the longest time the main loop was blocked meanwhile;
// - a command's round trip (page → set_muted → answer);
// - start-up: process start to the page's script running.
// At the end, every channel figure of the socket as a ratio to the stream's from this run.

#include "program.hpp"
#include "road_figures.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

constexpr int throughput_messages = 1500;
constexpr int throughput_size = 64 * 1024 + 10;  // a 10-byte header and a 64 KiB payload

using namespace bench;

std::map<int, e2e::Program> hosts;

// adb is not what is measured: the page's device polling gets a stand-in that fails at once.
const std::map<std::string, std::string> quiet_adb = {{"ADB", "/bin/false"}};

// Each road's program on a desktop of its own (one desktop session holds one instance).
e2e::App& app(int road = socket_road)
{
    e2e::Program& host = hosts[road];
    if (!host.app)
        host.start({.phone = false, .environment = quiet_adb,
                    .binary = road == socket_road ? e2e::test_host_path() : e2e::stream_road_host_path()});
    return *host.app;
}

double wall_ms()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void ChannelThroughput(benchmark::State& state)
{
    const int road = static_cast<int>(state.range(0));
    state.SetLabel(road_names[road]);
    std::vector<double> rates;
    for (auto _ : state) {
        auto result = app(road).eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const channel = new ipc.Channel();
            let bytes = 0, count = 0;
            const all = new Promise((resolve) => channel.onmessage = (m) => { bytes += m.length; if (++count === )" +
                                     std::to_string(throughput_messages) + R"() resolve(); });
            await channel.open();
            const start = __velacastMonotonicMs();
            await ipc.invoke('plugin:test|stream', { channel, count: )" + std::to_string(throughput_messages) +
                                     ", size: " + std::to_string(throughput_size) + R"(, intervalUs: 0 });
            await all;
            const seconds = (__velacastMonotonicMs() - start) / 1000;
            channel.close();
            return bytes / seconds / 1e6;)",
                                     std::chrono::seconds(120));
        if (!result.ok) state.SkipWithError(result.value.dump().c_str());
        else rates.push_back(result.value.get<double>());
    }
    if (!rates.empty()) {
        std::sort(rates.begin(), rates.end());
        record(state, road, "MB_per_s", rates[rates.size() / 2]);
    }
}

// The same bytes through a loopback TCP connection between two threads, read in 64 KiB pieces.
void LoopbackCopyCeiling(benchmark::State& state)
{
    for (auto _ : state) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        const std::size_t total = std::size_t(throughput_messages) * (throughput_size + 4);
        auto start = std::chrono::steady_clock::now();
        std::jthread writer([&] {
            int out = socket(AF_INET, SOCK_STREAM, 0);
            connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address);
            std::vector<char> message(throughput_size + 4, 'x');
            for (int i = 0; i < throughput_messages; ++i) (void)!write(out, message.data(), message.size());
            close(out);
        });
        int in = accept(listener, nullptr, nullptr);
        std::vector<char> buffer(64 * 1024);
        std::size_t got = 0;
        for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;) got += std::size_t(n);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        close(in);
        close(listener);
        state.counters["MB_per_s"] = double(got == total ? got : 0) / seconds / 1e6;
    }
}

// `count` messages of `size` bytes every `interval_us`: the delay from the sender's stamp to the page's
// handler, p50, p99 and max in ms.
void measure_latency(benchmark::State& state, const std::string& figure, int count, int size, int interval_us)
{
    const int road = static_cast<int>(state.range(0));
    state.SetLabel(road_names[road]);
    for (auto _ : state) {
        app(road).invoke("plugin:test|loop_stall");
        auto result = app(road).eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const channel = new ipc.Channel();
            const latencies = [];
            channel.onmessage = (m) => {
                const now_us = __velacastMonotonicMs() * 1000;  // the sender's clock, read exactly
                const sent_us = Number(new DataView(m.buffer, m.byteOffset, 8).getBigUint64(0, true));
                latencies.push((now_us - sent_us) / 1000);
            };
            await channel.open();
            const sent = await ipc.invoke('plugin:test|stream', { channel, count: )" +
                                         std::to_string(count) + ", size: " + std::to_string(size) +
                                         ", intervalUs: " + std::to_string(interval_us) + R"( });
            while (latencies.length < sent) await new Promise((r) => setTimeout(r, 5));
            channel.close();
            latencies.sort((a, b) => a - b);
            const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
            return [at(0.5), at(0.99), latencies[latencies.length - 1]];)",
                                     std::chrono::seconds(90));
        auto stall = app(road).invoke("plugin:test|loop_stall");
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            continue;
        }
        record(state, road, figure + "_p50_ms", result.value[0].get<double>());
        record(state, road, figure + "_p99_ms", result.value[1].get<double>());
        record(state, road, figure + "_max_ms", result.value[2].get<double>());
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

void ChannelLatency100KBAt60(benchmark::State& state) { measure_latency(state, "100KB_at_60", 600, 100000, 16667); }
void ChannelLatency16BytesAt1000(benchmark::State& state) { measure_latency(state, "16B_at_1000", 3000, 16, 1000); }
void ChannelLatency250KBKeyFrames(benchmark::State& state) { measure_latency(state, "250KB_at_10", 100, 250000, 100000); }

void CommandRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        auto result = app().eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const times = [];
            for (let i = 0; i < 3000; ++i) {
                const start = __velacastMonotonicMs();
                try { await ipc.invoke('set_muted', { serial: 'bench', muted: true }); } catch (e) {}
                times.push(__velacastMonotonicMs() - start);
            }
            times.sort((a, b) => a - b);
            return [times[1500], times[2970]];)",
                                 std::chrono::seconds(60));
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            continue;
        }
        state.counters["median_ms"] = result.value[0].get<double>();
        state.counters["p99_ms"] = result.value[1].get<double>();
    }
}

void StartUp(benchmark::State& state)
{
    hosts.clear();  // a second program on the same desktop would only hand over to the first
    e2e::Desktop desktop;
    std::vector<double> times;
    for (auto _ : state) {
        double spawned = wall_ms();
        e2e::App started(desktop, quiet_adb);
        auto result = started.eval(
            "const nav = performance.getEntriesByType('navigation')[0];"
            "return performance.timeOrigin + nav.domContentLoadedEventStart;");
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            continue;
        }
        times.push_back(result.value.get<double>() - spawned);
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
}

}  // namespace

BENCHMARK(LoopbackCopyCeiling)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelThroughput)->Arg(stream_road)->Arg(socket_road)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelLatency100KBAt60)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelLatency16BytesAt1000)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelLatency250KBKeyFrames)->Arg(stream_road)->Arg(socket_road)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StartUp)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    run_and_print_ratios(argc, argv);
    hosts.clear();
}
