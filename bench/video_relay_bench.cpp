// The video thread relaying a stream as fast as a writer can send it over loopback TCP, into a page
// channel that only counts, against a plain read loop over the same bytes in the same iteration (the
// ceiling: what reading the socket alone costs). Two streams: the 320x240 test fixture (small packets,
// so the per-packet cost shows) and 33,333-byte frames (60 frames/s at 16 Mbit/s).
//
// Allocations are counted by replacing the global operator new in this binary, per thread. The channel
// runs on the video thread, so at each send it sees how many allocations the thread made since the
// previous send, and the size and address of the latest one: for every media packet that must be one
// allocation, of exactly the message's size, at the message's address — the page message is the only
// buffer, and the payload was read into it.

#include "e2e/h264_fixture.hpp"
#include "recorder/recorder.hpp"
#include "session/server_log.hpp"
#include "session/stream_frame.hpp"
#include "session/video_stream.hpp"
#include "support/app_doubles.hpp"
#include "support/sockets.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_last_size = 0;
thread_local const void* t_last_address = nullptr;

void* counted_allocation(std::size_t size)
{
    void* address = std::malloc(size ? size : 1);
    if (!address) throw std::bad_alloc();
    ++t_allocations;
    t_last_size = size;
    t_last_address = address;
    return address;
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* address) noexcept { std::free(address); }
void operator delete[](void* address) noexcept { std::free(address); }
void operator delete(void* address, std::size_t) noexcept { std::free(address); }
void operator delete[](void* address, std::size_t) noexcept { std::free(address); }

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Counts what the page would receive; called on the video thread only, and allocates nothing.
class CountingChannel final : public PageChannel {
public:
    bool send(std::span<const std::uint8_t> message) override
    {
        std::size_t allocations = t_allocations - std::exchange(m_allocations_at_last_send, t_allocations);
        ++m_messages;
        m_bytes += message.size();
        if (message[0] == static_cast<std::uint8_t>(session::UiVideoKind::Frame)) {
            ++m_frames;
            bool one_buffer = allocations == 1 && t_last_size == message.size() && t_last_address == message.data();
            if (!one_buffer) ++m_irregular_frames;
        }
        return true;
    }

    std::size_t messages() const { return m_messages; }
    std::size_t bytes() const { return m_bytes; }
    std::size_t frames() const { return m_frames; }
    std::size_t irregular_frames() const { return m_irregular_frames; }

private:
    std::size_t m_allocations_at_last_send = 0;
    std::size_t m_messages = 0;
    std::size_t m_bytes = 0;
    std::size_t m_frames = 0;
    std::size_t m_irregular_frames = 0;
};

struct Wire {
    Bytes bytes;
    std::size_t packets = 0;
    std::size_t page_bytes = 0;  // what the page receives: a 10-byte head per packet plus the payloads
};

void append_packet(Wire& wire, std::uint64_t value, std::uint32_t size, const Bytes& payload)
{
    Bytes packet = e2e::stream_packet(value, size, payload);
    wire.bytes.insert(wire.bytes.end(), packet.begin(), packet.end());
    ++wire.packets;
    wire.page_bytes += session::ui_video_head_size + payload.size();
}

// A session packet and the configuration, then `frames` media packets at 60 frames/s taken in turn
// from `units`.
Wire build_wire(const e2e::H264Fixture& fixture, const std::vector<e2e::AccessUnit>& units, std::size_t frames)
{
    Wire wire;
    append_packet(wire, session::session_packet_bit | fixture.width, fixture.height, {});
    append_packet(wire, session::config_packet_bit, static_cast<std::uint32_t>(fixture.config.size()), fixture.config);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto& unit = units[i % units.size()];
        std::uint64_t value = (unit.key ? session::key_frame_bit : 0) | (i * 1'000'000 / 60);
        append_packet(wire, value, static_cast<std::uint32_t>(unit.bytes.size()), unit.bytes);
    }
    return wire;
}

const Wire& wire_for(int stream)
{
    static const Wire fixture_wire = [] {
        auto fixture = e2e::load_h264_fixture("video_320x240.h264");
        return build_wire(fixture, fixture.units, fixture.units.size() * 2000);
    }();
    static const Wire large_wire = [] {
        auto fixture = e2e::load_h264_fixture("video_320x240.h264");
        // 16 Mbit/s at 60 frames/s: 33,333 bytes a frame; a key frame every second.
        std::vector<e2e::AccessUnit> units(60, e2e::AccessUnit{false, Bytes(33'333, 0x5a)});
        units[0].key = true;
        return build_wire(fixture, units, 3000);
    }();
    return stream == 0 ? fixture_wire : large_wire;
}

// Sends all of `bytes` as fast as the socket takes them, then closes.
std::jthread start_writer(Fd socket, const Bytes& bytes)
{
    return std::jthread([socket = std::move(socket), &bytes] { test_support::send_bytes(socket, bytes); });
}

struct PlainRun {
    double seconds = 0;
    std::size_t reads = 0;
};

PlainRun plain_read(const Wire& wire)
{
    auto [reader, writer_end] = test_support::loopback_pair();
    auto buffer = std::make_unique<std::uint8_t[]>(session::video_read_buffer_size);
    auto start = Clock::now();
    auto writer = start_writer(std::move(writer_end), wire.bytes);
    std::size_t got = 0;
    std::size_t reads = 0;
    for (ssize_t count; (count = ::read(reader.get(), buffer.get(), session::video_read_buffer_size)) > 0; ++reads)
        got += static_cast<std::size_t>(count);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (got != wire.bytes.size()) std::abort();
    return {seconds, reads};
}

struct RelayRun {
    double seconds = 0;
    std::size_t messages = 0;
    std::size_t bytes = 0;
    std::size_t frames = 0;
    std::size_t irregular_frames = 0;
};

RelayRun relay(const Wire& wire)
{
    auto [reader, writer_end] = test_support::loopback_pair();
    auto channel = std::make_shared<CountingChannel>();
    session::VideoStream stream{std::make_shared<test_support::RecordingAppLink>(), "BENCH", std::move(reader), channel,
                                std::make_shared<session::ServerLog>(), std::make_shared<recorder::Recorder>()};
    auto start = Clock::now();
    std::thread video(session::run_video_stream, std::move(stream));
    auto writer = start_writer(std::move(writer_end), wire.bytes);
    video.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, channel->messages(), channel->bytes(), channel->frames(), channel->irregular_frames()};
}

void VideoRelay(benchmark::State& state)
{
    const Wire& wire = wire_for(static_cast<int>(state.range(0)));
    double relay_seconds = 0;
    double plain_seconds = 0;
    std::size_t irregular = 0;
    std::size_t plain_reads = 0;
    bool plain_first = true;
    for (auto _ : state) {
        // Alternating which of the two goes first keeps a warm-up or a neighbour's burst from favouring one.
        PlainRun plain;
        if (plain_first) plain = plain_read(wire);
        RelayRun run = relay(wire);
        if (!plain_first) plain = plain_read(wire);
        plain_seconds += plain.seconds;
        plain_reads += plain.reads;
        plain_first = !plain_first;
        if (run.messages != wire.packets || run.bytes != wire.page_bytes) {
            state.SkipWithError("the channel did not receive the whole stream");
            return;
        }
        irregular += run.irregular_frames;
        relay_seconds += run.seconds;
        state.SetIterationTime(run.seconds);
    }
    double iterations = static_cast<double>(state.iterations());
    double megabytes = static_cast<double>(wire.bytes.size()) / 1e6;
    state.counters["relay_MB_per_s"] = megabytes * iterations / relay_seconds;
    state.counters["plain_read_MB_per_s"] = megabytes * iterations / plain_seconds;
    state.counters["relay_over_plain"] = plain_seconds / relay_seconds;
    state.counters["relay_packets_per_s"] = static_cast<double>(wire.packets) * iterations / relay_seconds;
    state.counters["avg_packet_bytes"] = static_cast<double>(wire.bytes.size()) / static_cast<double>(wire.packets);
    state.counters["plain_bytes_per_read"] = static_cast<double>(wire.bytes.size()) * iterations / static_cast<double>(plain_reads);
    state.counters["frames_not_one_allocation"] = static_cast<double>(irregular);
}

}  // namespace

BENCHMARK(VideoRelay)->ArgName("stream")->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
