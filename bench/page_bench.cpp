// The bridge between the program and its page, measured in the real program:
// - channel throughput with 64 KiB messages, against a plain loopback TCP copy of the same bytes (the
//   ceiling of moving bytes between two processes on this machine);
// - channel latency at 60 messages/s of 100 KB (a 1080p stream at a high bit rate): from send() to the
//   page's handler, and the longest time the main loop was blocked meanwhile;
// - a command's round trip (page → set_muted → answer);
// - start-up: process start to the page's script running.

#include "desktop.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

constexpr int throughput_messages = 1500;
constexpr int throughput_size = 64 * 1024 + 10;  // a 10-byte header and a 64 KiB payload

std::unique_ptr<e2e::Desktop> shared_desktop;
std::unique_ptr<e2e::App> shared_app;

// adb is not what is measured: the page's device polling gets a stand-in that fails at once.
const std::map<std::string, std::string> quiet_adb = {{"ADB", "/bin/false"}};

e2e::Desktop& desktop()
{
    if (!shared_desktop) shared_desktop = std::make_unique<e2e::Desktop>();
    return *shared_desktop;
}

e2e::App& app()
{
    if (!shared_app) shared_app = std::make_unique<e2e::App>(desktop(), quiet_adb);
    return *shared_app;
}

double wall_ms()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void ChannelThroughput(benchmark::State& state)
{
    for (auto _ : state) {
        auto result = app().eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const channel = new ipc.Channel();
            let bytes = 0, count = 0;
            const all = new Promise((resolve) => channel.onmessage = (m) => { bytes += m.length; if (++count === )" +
                                     std::to_string(throughput_messages) + R"() resolve(); });
            await channel.open();
            const start = performance.now();
            await ipc.invoke('plugin:test|stream', { channel, count: )" + std::to_string(throughput_messages) +
                                     ", size: " + std::to_string(throughput_size) + R"(, intervalUs: 0 });
            await all;
            channel.close();
            return bytes / ((performance.now() - start) / 1000) / 1e6;)",
                                 std::chrono::seconds(120));
        if (!result.ok) state.SkipWithError(result.value.dump().c_str());
        else state.counters["MB_per_s"] = result.value.get<double>();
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

void ChannelLatencyAt60fps(benchmark::State& state)
{
    for (auto _ : state) {
        app().invoke("plugin:test|loop_stall");
        auto result = app().eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const channel = new ipc.Channel();
            const latencies = [];
            channel.onmessage = (m) => {
                const now_us = __velacastMonotonicMs() * 1000;  // the sender's clock, read exactly
                const view = new DataView(m.buffer, m.byteOffset, 8);
                const sent_us = Number(view.getBigUint64(0, true));
                latencies.push((now_us - sent_us) / 1000);
            };
            const sent = await ipc.invoke('plugin:test|stream', { channel, count: 600, size: 100000, intervalUs: 16667 });
            while (latencies.length < sent) await new Promise((r) => setTimeout(r, 5));
            channel.close();
            latencies.sort((a, b) => a - b);
            const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
            return [at(0.5), at(0.99), latencies[latencies.length - 1]];)",
                                 std::chrono::seconds(60));
        auto stall = app().invoke("plugin:test|loop_stall");
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            continue;
        }
        state.counters["p50_ms"] = result.value[0].get<double>();
        state.counters["p99_ms"] = result.value[1].get<double>();
        state.counters["max_ms"] = result.value[2].get<double>();
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

void CommandRoundTrip(benchmark::State& state)
{
    for (auto _ : state) {
        auto result = app().eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            // The page's clock is coarse, so each sample is the mean of a batch of ten awaited calls.
            const times = [];
            for (let batch = 0; batch < 300; ++batch) {
                const start = performance.now();
                for (let i = 0; i < 10; ++i) {
                    try { await ipc.invoke('set_muted', { serial: 'bench', muted: true }); } catch (e) {}
                }
                times.push((performance.now() - start) / 10);
            }
            times.sort((a, b) => a - b);
            return [times[150], times[297]];)",
                                 std::chrono::seconds(60));
        if (!result.ok) {
            state.SkipWithError(result.value.dump().c_str());
            continue;
        }
        state.counters["median_ms"] = result.value[0].get<double>();
        state.counters["p99_of_batches_ms"] = result.value[1].get<double>();
    }
}

void StartUp(benchmark::State& state)
{
    shared_app.reset();  // a second program on the same desktop would only hand over to the first
    std::vector<double> times;
    for (auto _ : state) {
        double spawned = wall_ms();
        e2e::App started(desktop(), quiet_adb);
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
BENCHMARK(ChannelThroughput)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(ChannelLatencyAt60fps)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CommandRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StartUp)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared_app.reset();
    shared_desktop.reset();
}
