// The sound path at the phone's 48 kHz stereo.
//
// Per call (no device): one output callback of 256 frames (fill_output_buffer into f32 stereo, at a
// 48 kHz and a 44.1 kHz device) and one 20 ms packet into the queue (enqueue_pcm), each against a
// baseline timed in the same run: copying the same frames with memcpy.
//
// A run on a paced sound card (the tests' ALSA plug-in behind the file plug-in, in a home folder of its
// own): a producer thread queues a 20 ms packet every 20 ms on a deadline, as the phone sends them; the
// stream is built as the sound thread builds it (choose_output_config, a 256-frame buffer, the f32
// callback), with a thin wrapper around the callback that notes the queue depth and the callback's own CPU
// time. Reported: the queue depth in ms when each packet arrives (its wait before its samples leave the
// callback; the device buffer adds its own fixed latency, also reported), after the first second; the
// queue running dry after playback began; the device's underruns; the CPU of the callback and of the whole
// process as a share of one core; and the callback's CPU per frame against the memcpy baseline.
// VELACAST_SOUND_BENCH_SECONDS sets the run's length (default 60).

#include "audio/alsa_output.hpp"
#include "audio/output_config.hpp"
#include "audio/output_resampler.hpp"
#include "audio/pcm_queue.hpp"
#include "unit/audio/sound_card.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> sine_packet(std::size_t frames)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t index = 0; index < frames; ++index) {
        auto value = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * index / 48000));
        for (int channel = 0; channel < 2; ++channel) {
            bytes.push_back(static_cast<std::uint8_t>(value & 0xff));
            bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
        }
    }
    return bytes;
}

// Timed by hand around the call alone: refilling the queue between calls is not the callback's work.
template <class Body>
void time_call(benchmark::State& state, Body&& body)
{
    auto start = std::chrono::steady_clock::now();
    body();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void BM_FillOutputBuffer(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    auto queue = std::make_shared<audio::PcmQueue>();
    auto resampler = audio::make_output_resampler(2, rate, std::make_shared<audio::MuteFlag>(false), queue);
    std::vector<float> buffer(2 * audio::fixed_buffer_frames);
    std::vector<std::uint8_t> packet = sine_packet(960);
    for (auto _ : state) {
        if (queue->lock().size() < 2 * audio::priming_frames) audio::enqueue_pcm(*queue, packet);
        time_call(state, [&] { audio::fill_output_buffer<float>(resampler, buffer); });
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * audio::fixed_buffer_frames);
}
BENCHMARK(BM_FillOutputBuffer)->Arg(48000)->Arg(44100)->UseManualTime();

void BM_Baseline_CopyCallbackFrames(benchmark::State& state)
{
    std::vector<float> source(2 * audio::fixed_buffer_frames, 0.25f);
    std::vector<float> buffer(source.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.data());
        time_call(state, [&] { std::memcpy(buffer.data(), source.data(), source.size() * sizeof(float)); });
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * audio::fixed_buffer_frames);
}
BENCHMARK(BM_Baseline_CopyCallbackFrames)->UseManualTime();

void BM_EnqueuePcm(benchmark::State& state)
{
    audio::PcmQueue queue;
    std::vector<std::uint8_t> packet = sine_packet(960);
    for (auto _ : state) {
        audio::enqueue_pcm(queue, packet);
        state.PauseTiming();
        queue.lock().keep_newest(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 960);
}
BENCHMARK(BM_EnqueuePcm);

void BM_Baseline_CopyPacket(benchmark::State& state)
{
    std::vector<std::uint8_t> packet = sine_packet(960);
    std::vector<std::uint8_t> copy(packet.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), packet.data(), packet.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 960);
}
BENCHMARK(BM_Baseline_CopyPacket);

double cpu_seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the callback wrapper notes; output thread only while the stream runs.
struct CallbackLog {
    double cpu = 0;
    std::uint64_t calls = 0;
    std::uint64_t frames = 0;
    std::uint64_t ran_dry = 0;  // playback began, then the queue ran out
    bool was_primed = false;
};

void BM_PacedRun(benchmark::State& state)
{
    const char* seconds_text = std::getenv("VELACAST_SOUND_BENCH_SECONDS");
    const double seconds = seconds_text ? std::atof(seconds_text) : 60.0;
    audio_test::FileSoundCard card({"FLOAT_LE", 2, 48000});
    std::filesystem::remove(card.output());
    std::ofstream(card.home() / ".asoundrc") << audio_test::asoundrc_text({"FLOAT_LE", 2, 48000}, "/dev/null");
    snd_config_update_free_global();

    for (auto _ : state) {
        auto queue = std::make_shared<audio::PcmQueue>();
        audio::OutputDevice device = *audio::default_host().default_output_device();
        auto config = audio::choose_output_config(device);
        if (!config) return state.SkipWithError(config.error().text.c_str());
        auto resampler = audio::make_output_resampler(config->channels, config->rate,
                                                      std::make_shared<audio::MuteFlag>(false), queue);
        CallbackLog log;
        auto stream = device.build_output_stream(
            *config,
            [&](audio::OutputBuffer buffer) {
                double start = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                audio::fill_output_buffer<float>(resampler, buffer.samples<float>());
                log.cpu += cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - start;
                log.calls++;
                log.frames += buffer.bytes.size() / (sizeof(float) * config->channels);
                if (log.was_primed && !resampler.primed) log.ran_dry++;
                log.was_primed = resampler.primed;
            },
            [](const std::string&) {});
        if (!stream) return state.SkipWithError(stream.error().text.c_str());
        (void)stream->play();

        std::vector<double> depths_ms;
        std::vector<std::uint8_t> packet = sine_packet(960);
        const double process_start = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (next - start < std::chrono::duration<double>(seconds)) {
            audio::enqueue_pcm(*queue, packet);
            std::size_t depth = queue->lock().size();
            if (next - start > 1s) depths_ms.push_back(depth / 48.0);
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double process_cpu = process_cpu_seconds() - process_start;
        const std::uint64_t underruns = stream->underruns();
        const std::uint32_t period = stream->period_frames();
        stream->close();

        std::sort(depths_ms.begin(), depths_ms.end());
        auto percentile = [&](double p) { return depths_ms[static_cast<std::size_t>(p * (depths_ms.size() - 1))]; };
        state.counters["queue_ms_min"] = depths_ms.front();
        state.counters["queue_ms_p50"] = percentile(0.5);
        state.counters["queue_ms_p99"] = percentile(0.99);
        state.counters["queue_ms_max"] = depths_ms.back();
        state.counters["queue_ms_mean"] = std::accumulate(depths_ms.begin(), depths_ms.end(), 0.0) / depths_ms.size();
        state.counters["device_buffer_ms"] = 4.0 * period / config->rate * 1000;  // four periods
        state.counters["period_frames"] = period;
        state.counters["queue_ran_dry"] = static_cast<double>(log.ran_dry);
        state.counters["device_underruns"] = static_cast<double>(underruns);
        state.counters["callback_cpu_percent"] = 100 * log.cpu / wall;
        state.counters["process_cpu_percent"] = 100 * process_cpu / wall;
        state.counters["callback_ns_per_frame"] = 1e9 * log.cpu / std::max<std::uint64_t>(log.frames, 1);
        state.counters["seconds"] = wall;
    }
}
BENCHMARK(BM_PacedRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
