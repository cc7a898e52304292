// A mirroring session end to end in the real program at 60 frames/s and 16 Mbit/s (33,333-byte frames):
// the fake phone's server writes each frame with its wall clock as the presentation time, the session's
// video thread relays it, and the page's channel handler measures the delay from that write. Reported:
// frames delivered per second and the delay's p50/p99/max, next to the same figures for the bare page
// channel at the same rate and message size (the test host's stream operation: send() to handler), so
// the session path's share of the delay shows.

#include "desktop.hpp"
#include "fake_phone.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int frames = 900;  // 15 s
constexpr int frame_size = 33'333;  // 16 Mbit/s at 60 frames/s

std::unique_ptr<e2e::FakePhone> shared_phone;
std::unique_ptr<e2e::Desktop> shared_desktop;
std::unique_ptr<e2e::App> shared_app;

e2e::FakePhone& phone()
{
    if (!shared_phone) {
        shared_phone = std::make_unique<e2e::FakePhone>();
        json::Json push = {{"match", {"-s", "*", "push", "*", "/data/local/tmp/velacast-server-5.0.1.jar"}},
                           {"stdout", "1 file pushed\n"}};
        shared_phone->set_scenario(e2e::devices_scenario({}, json::Json::array({push})));
    }
    return *shared_phone;
}

e2e::App& app()
{
    if (!shared_app) {
        auto& fake = phone();
        shared_desktop = std::make_unique<e2e::Desktop>();
        shared_app = std::make_unique<e2e::App>(*shared_desktop, fake.environment());
        // Measured here: whichever benchmark ran first after start-up had a p99 three to four times the
        // other's, in either order, and the same volume of messages sent at full speed did not change
        // that; a paced stream of the same length did. So one such stream goes first, unmeasured.
        shared_app->eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            const channel = new ipc.Channel();
            await ipc.invoke('plugin:test|stream', { channel, count: )" + std::to_string(frames) + ", size: " + std::to_string(frame_size + 10) + R"(, intervalUs: 16667 });
            channel.close();)",
                         std::chrono::seconds(30));
    }
    return *shared_app;
}

// The page side of both measurements: `sent_us(message)` reads the sender's wall clock from a message,
// or null for a message that is not measured; `start(channel)` starts the stream and resolves when the
// sender is done or the session is running.
const std::string measure_prefix = R"(
const ipc = window.__VELACAST_INTERNALS__;
const channel = new ipc.Channel();
const latencies = [];
const arrivals = [];
channel.onmessage = (m) => {
  const sent = sent_us(m);
  if (sent === null) return;
  const now = performance.timeOrigin + performance.now();
  latencies.push(now - sent / 1000);
  arrivals.push(now);
};
)";

const std::string measure_suffix = R"(
const deadline = Date.now() + 60000;
while (latencies.length < expected && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
await finish();
channel.close();
latencies.sort((a, b) => a - b);
const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
const span = (arrivals[arrivals.length - 1] - arrivals[0]) / 1000;
return [latencies.length, (arrivals.length - 1) / span, at(0.5), at(0.99), latencies[latencies.length - 1]];
)";

void report(benchmark::State& state, const e2e::ScriptResult& result)
{
    if (!result.ok) {
        state.SkipWithError(result.value.dump().c_str());
        return;
    }
    state.counters["frames_delivered"] = result.value[0].get<double>();
    state.counters["frames_per_s"] = result.value[1].get<double>();
    state.counters["p50_ms"] = result.value[2].get<double>();
    state.counters["p99_ms"] = result.value[3].get<double>();
    state.counters["max_ms"] = result.value[4].get<double>();
}

void SessionVideoAt60fps16Mbit(benchmark::State& state)
{
    for (auto _ : state) {
        std::string serial = "BENCH" + std::to_string(state.iterations());
        phone().set_server_scenario(serial, {{"fps", 60}, {"frame_size", frame_size}, {"wall_clock_pts", true},
                                             {"frames", frames}, {"loop", true}, {"end", "hold"}});
        app().invoke("plugin:test|loop_stall");
        auto result = app().eval(R"(
            const sent_us = (m) => m[0] === 2 ? Number(new DataView(m.buffer, m.byteOffset + 2, 8).getBigUint64(0, false)) : null;
            const expected = )" + std::to_string(frames) + ";" + measure_prefix + R"(
            const options = { maxSize: 0, bitRate: 16000000, maxFps: 60, stayAwake: false, control: true, audio: false };
            await ipc.invoke('start_session', { serial: ')" + serial + R"(', options, onVideo: channel });
            const finish = () => ipc.invoke('stop_session', { serial: ')" + serial + "' });" + measure_suffix,
                                 std::chrono::seconds(90));
        auto stall = app().invoke("plugin:test|loop_stall");
        report(state, result);
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

// The bare channel at the same rate and size: the test host's worker stamps each message (little-endian
// microseconds in its first 8 bytes) and sends it; no socket, no session.
void ChannelOnlyAt60fps16Mbit(benchmark::State& state)
{
    for (auto _ : state) {
        app().invoke("plugin:test|loop_stall");
        auto result = app().eval(R"(
            const sent_us = (m) => Number(new DataView(m.buffer, m.byteOffset, 8).getBigUint64(0, true));
            const expected = )" + std::to_string(frames) + ";" + measure_prefix + R"(
            const done = ipc.invoke('plugin:test|stream', { channel, count: expected, size: )" +
                                     std::to_string(frame_size + 10) + R"(, intervalUs: 16667 });
            const finish = () => done;)" + measure_suffix,
                                 std::chrono::seconds(90));
        auto stall = app().invoke("plugin:test|loop_stall");
        report(state, result);
        state.counters["longest_main_loop_block_ms"] = stall.ok ? stall.value.get<double>() / 1000 : -1;
    }
}

}  // namespace

BENCHMARK(ChannelOnlyAt60fps16Mbit)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionVideoAt60fps16Mbit)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared_app.reset();
    shared_desktop.reset();
    shared_phone.reset();
}
