// Control messages from the page to the bytes on the wire.
//
// In process (no window): the main thread's cost of one send_control call, from the request's JSON text
// to the answer: parse, dispatch, read the ControlMsg, look the session up, encode, write on a loopback
// TCP connection that stands in for the phone's control socket (a thread drains the other end). The
// baseline, timed in the same run: a bare send() of the same 32 bytes on such a connection.
//
// In the real program (test host on a private Xvfb display, fake adb and fake mirroring server): the page
// sends touch moves at 120 per second, each carrying CLOCK_MONOTONIC (read exactly through the test host's
// __velacastMonotonicMs) in its x and y; the fake server notes on the same clock when each read of the
// control connection returned, so each message's page-to-wire latency is the arrival of its last byte
// minus its stamp. Also the page's round trip of each call (invoke to answer),
// against the round trip of set_muted on the same session at the same rate (the bridge and the lookup
// without encoding and writing).

#include "support/files.hpp"
#include "base/big_endian.hpp"
#include "e2e/desktop.hpp"
#include "e2e/fake_phone.hpp"
#include "lib/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "session/session.hpp"
#include "shell/builder.hpp"
#include "shell/core.hpp"
#include "support/fake_session.hpp"
#include "support/sockets.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback TCP connection: the program's end, and a thread that reads and drops what the phone's end gets.
class LoopbackPhone {
public:
    LoopbackPhone()
    {
        std::tie(m_program, m_phone) = test_support::loopback_pair();
        int one = 1;
        ::setsockopt(m_program.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_drain = std::jthread([phone = m_phone.get(), this] {
            char buffer[65536];
            for (ssize_t got; (got = ::recv(phone, buffer, sizeof buffer, 0)) > 0;) m_received += std::size_t(got);
        });
    }

    ~LoopbackPhone()
    {
        ::shutdown(m_phone.get(), SHUT_RDWR);  // ends the drain's blocking read before the join
    }

    Fd take_program_end() { return std::move(m_program); }
    int program_end() const { return m_program.get(); }
    std::size_t received() const { return m_received; }

private:
    Fd m_program;
    Fd m_phone;
    std::atomic<std::size_t> m_received{0};
    std::jthread m_drain;
};

// The program's core without a window, holding one session whose control connection is `control`.
struct InProcessProgram {
    explicit InProcessProgram(Fd control)
    {
        setenv("ADB", "/bin/false", 1);  // stopping the session removes a forward; no adb may run
        shell::Builder builder;
        builder.manage(state);
        core = std::make_shared<shell::Core>(std::move(builder), shell::Config{});
        fake = test_support::make_fake_session({.serial = "BENCH", .control_socket = std::move(control)});
        session = fake.session;
        state->insert("BENCH", session);
    }

    ~InProcessProgram()
    {
        if (auto stopped = state->remove("BENCH")) session::session_stop(*stopped);
    }

    std::shared_ptr<lib::AppState> state = std::make_shared<lib::AppState>();
    std::shared_ptr<shell::Core> core;
    test_support::FakeSession fake;
    std::shared_ptr<session::Session> session;
};

std::string touch_move_args(int x)
{
    return R"({"serial":"BENCH","msg":{"type":"touch","action":2,"pointerId":-1,"x":)" + std::to_string(x) +
           R"(,"y":1200,"width":1080,"height":2400,"pressure":1,"actionButton":0,"buttons":0}})";
}

// What the shell does on the main thread for one page call once the request's text has arrived.
bool send_control_call(const shell::AppHandle& app, const std::string& args_text, bool& ok)
{
    shell::Responder responder([](std::move_only_function<void()> work) { work(); },
                               [&ok](bool answered_ok, std::string) { ok = answered_ok; });
    shell::Call call{"send_control", json::Value::parse(args_text), {}, false, std::move(responder)};
    return lib::invoke_handler(call, app);
}

double bare_send_ns(int count)
{
    LoopbackPhone phone;
    std::uint8_t message[32] = {2, 2};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(::send(phone.program_end(), message, sizeof message, MSG_NOSIGNAL));
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

void SendControlMainThreadCost(benchmark::State& state)
{
    LoopbackPhone phone;
    InProcessProgram program(phone.take_program_end());
    auto app = program.core->handle();
    std::vector<std::string> requests;
    for (int x = 0; x < 1024; ++x) requests.push_back(touch_move_args(x));
    std::size_t next = 0;
    bool ok = false;
    for (auto _ : state) {
        send_control_call(app, requests[next++ % requests.size()], ok);
        if (!ok) {
            state.SkipWithError("send_control failed");
            break;
        }
    }
    double per_call_ns = 0;
    {
        // The same number of calls timed by hand, so the ratio below compares like with like.
        auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < state.iterations(); ++i) send_control_call(app, requests[i % requests.size()], ok);
        per_call_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                      double(std::max<std::int64_t>(state.iterations(), 1));
    }
    double baseline = bare_send_ns(int(std::max<std::int64_t>(state.iterations(), 1)));
    state.counters["per_call_us"] = per_call_ns / 1e3;
    state.counters["bare_send_us"] = baseline / 1e3;
    state.counters["x_bare_send"] = per_call_ns / baseline;
}

// ---- the real program ---------------------------------------------------------------------------------

constexpr int stream_messages = 1200;  // 10 s at 120 per second

struct RealProgram {
    RealProgram()
    {
        // The phone already holds the server file: no push.
        phone.set_scenario(e2e::devices_scenario({}, json::Json::array({e2e::server_present_rule()})));
        std::ofstream(state_dir() / "scenario-BENCH.json") << R"({"control_times": "monotonic", "frames": 1})";
        app = std::make_unique<e2e::App>(desktop, phone.environment());
    }

    ~RealProgram() { app->invoke("stop_session", R"({"serial":"BENCH"})"); }

    fs::path state_dir() const { return phone.state_dir(); }

    e2e::FakePhone phone;
    e2e::Desktop desktop;
    std::unique_ptr<e2e::App> app;
};

// Sends `count` calls at 120 per second from the page, each touch move stamped with CLOCK_MONOTONIC in
// microseconds, read exactly through the test host's __velacastMonotonicMs (x: seconds modulo 10^6, y:
// the microseconds); answers each call's round trip in ms.
json::Value page_stream(e2e::App& app, const std::string& command, int count)
{
    auto result = app.eval(R"(
        const ipc = window.__VELACAST_INTERNALS__;
        const command = ')" + command + R"(', count = )" + std::to_string(count) + R"(, period = 1000 / 120;
        const trips = [], pending = [];
        const start = performance.now();
        for (let i = 0; i < count; ++i) {
            const wait = start + i * period - performance.now();
            if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
            const stamp = Math.round(__velacastMonotonicMs() * 1000);  // the fake server's clock, read exactly
            const args = command === 'send_control'
                ? { serial: 'BENCH', msg: { type: 'touch', action: 2, pointerId: -1, x: Math.floor(stamp / 1e6) % 1e6,
                    y: stamp % 1e6, width: 1080, height: 2400, pressure: 1, actionButton: 0, buttons: 0 } }
                : { serial: 'BENCH', muted: false };
            const before = performance.now();
            pending.push(ipc.invoke(command, args).then(() => trips.push(performance.now() - before)));
        }
        await Promise.all(pending);
        return trips;)",
                           std::chrono::seconds(60 + count / 60));
    if (!result.ok) throw std::runtime_error("page stream failed: " + result.value.dump());
    return result.value;
}

std::unique_ptr<RealProgram> shared_program;

RealProgram& real_program()
{
    if (!shared_program) {
        shared_program = std::make_unique<RealProgram>();
        auto started = shared_program->app->eval(R"(
            const ipc = window.__VELACAST_INTERNALS__;
            window.benchVideo = new ipc.Channel();
            window.benchVideo.onmessage = () => {};
            return await ipc.invoke('start_session', { serial: 'BENCH', onVideo: window.benchVideo,
                options: { maxSize: 0, bitRate: 8000000, maxFps: 0, stayAwake: false, control: true, audio: false } });)");
        if (!started.ok) throw std::runtime_error("start_session failed: " + started.value.dump());
        // Measured here: the first seconds after start-up answer calls ten times slower on average (the
        // page's own start, the device list's first polls), so both streams are warmed up first.
        page_stream(*shared_program->app, "set_muted", 240);
        page_stream(*shared_program->app, "send_control", 240);
    }
    return *shared_program;
}

// The page clock's step in ms: WebKit coarsens performance.now(), which bounds the precision of the stamps
// and round trips measured in the page.
double page_clock_step_ms(e2e::App& app)
{
    auto result = app.eval(R"(
        let last = performance.now(), step = Infinity;
        for (let changes = 0; changes < 20;) {
            const now = performance.now();
            if (now !== last) { step = Math.min(step, now - last); last = now; ++changes; }
        }
        return step;)");
    return result.ok ? result.value.get<double>() : -1;
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double value : values) sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

std::vector<double> as_doubles(const json::Value& array)
{
    std::vector<double> out;
    for (const auto& value : array) out.push_back(value.get<double>());
    return out;
}

using test_support::read_file;

std::int32_t be32(const std::string& bytes, std::size_t at)
{
    return std::int32_t(read_be<std::uint32_t>(bytes.data() + at));
}

// Page-to-wire latencies (ms) of the touch moves recorded from byte `from` on: each message's stamp
// against the arrival of the read that completed it.
std::vector<double> wire_latencies(const fs::path& state_dir, std::size_t from)
{
    std::string bytes = read_file(state_dir / "control-BENCH.bin");
    std::ifstream times(state_dir / "control-BENCH.times");
    std::vector<double> latencies;
    std::size_t end_of_read = 0;
    std::int64_t arrived_us = 0;
    for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
        while (end_of_read < at + 32) {
            std::size_t count = 0;
            if (!(times >> arrived_us >> count)) return latencies;
            end_of_read += count;
        }
        if (at < from || bytes[at] != 2) continue;  // earlier runs' messages only frame the reads
        std::int64_t stamp_seconds = be32(bytes, at + 10), stamp_micros = be32(bytes, at + 14);
        std::int64_t arrived_seconds = (arrived_us / 1000000) % 1000000;
        std::int64_t seconds = (arrived_seconds - stamp_seconds + 1000000) % 1000000;
        latencies.push_back(double(seconds * 1000000 + arrived_us % 1000000 - stamp_micros) / 1e3);
    }
    return latencies;
}

void SendControlPageToWireAt120PerSecond(benchmark::State& state)
{
    auto& program = real_program();
    for (auto _ : state) {
        std::size_t from = fs::exists(program.state_dir() / "control-BENCH.bin") ? fs::file_size(program.state_dir() / "control-BENCH.bin") : 0;
        // The arrival log must line up with the bytes: both start with this run's first read.
        std::size_t logged = 0;
        {
            std::ifstream times(program.state_dir() / "control-BENCH.times");
            std::int64_t stamp;
            for (std::size_t count; times >> stamp >> count;) logged += count;
        }
        if (logged != from) {
            state.SkipWithError("the arrival log does not match the recorded bytes");
            return;
        }
        program.app->invoke("plugin:test|loop_stall");
        auto trips = as_doubles(page_stream(*program.app, "send_control", stream_messages));
        auto stall = program.app->invoke("plugin:test|loop_stall");
        std::this_thread::sleep_for(300ms);  // the last reads reach the fake server's files
        auto latencies = wire_latencies(program.state_dir(), from);
        auto baseline = as_doubles(page_stream(*program.app, "set_muted", stream_messages));
        state.counters["messages_on_wire"] = double(latencies.size());
        state.counters["wire_median_ms"] = percentile(latencies, 0.5);
        state.counters["wire_p99_ms"] = percentile(latencies, 0.99);
        state.counters["wire_p999_ms"] = percentile(latencies, 0.999);
        state.counters["set_muted_roundtrip_p99_ms"] = percentile(baseline, 0.99);
        state.counters["roundtrip_median_ms"] = percentile(trips, 0.5);
        state.counters["roundtrip_p99_ms"] = percentile(trips, 0.99);
        state.counters["set_muted_roundtrip_median_ms"] = percentile(baseline, 0.5);
        state.counters["roundtrip_mean_ms"] = mean(trips);
        state.counters["set_muted_roundtrip_mean_ms"] = mean(baseline);
        state.counters["x_set_muted_mean"] = mean(trips) / mean(baseline);
        if (stall.ok) state.counters["main_loop_longest_stall_ms"] = stall.value.get<double>() / 1e3;
        state.counters["page_clock_step_ms"] = page_clock_step_ms(*program.app);
    }
}

}  // namespace

BENCHMARK(SendControlMainThreadCost)->Unit(benchmark::kMicrosecond);
BENCHMARK(SendControlPageToWireAt120PerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared_program.reset();
    return 0;
}
