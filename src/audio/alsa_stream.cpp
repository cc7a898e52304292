#include "audio/alsa_output.hpp"

#include "audio/alsa_pcm.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace audio {

using namespace alsa;

namespace {

// Without a fixed buffer size: about 10 ms per callback. Either way the device holds four callbacks' worth.
constexpr unsigned default_callbacks_per_second = 100;
constexpr unsigned periods_in_device = 4;

// How long the output thread blocks in ALSA before it looks at its stop request again.
constexpr int wait_timeout_ms = 100;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

void abort_without_thread(const std::system_error& error)
{
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
}

}  // namespace

// The stream's shared state. The device handle and the buffer belong to the output thread once it
// runs; close() touches them only after joining it.
struct OutputStream::State {
    // Immutable after build.
    Pcm pcm;
    OutputStreamConfig config;
    snd_pcm_uframes_t period = 0;
    DataCallback data;
    ErrorCallback error;

    // Output thread only.
    std::vector<std::byte> buffer;

    // Guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable_any play_requested;
    bool playing = false;

    std::atomic<std::uint64_t> underruns{0};
    std::jthread thread;  // last: started once everything above is in place

    void run(std::stop_token stop);
    bool recover(int error);
    bool write_period(std::stop_token stop);
};

// Answers whether the output may go on. Underruns and suspends are recovered as ALSA prescribes; any
// other error is reported once and ends the output.
bool OutputStream::State::recover(int failure)
{
    if (failure == -EAGAIN) return true;
    if (failure == -EPIPE) underruns.fetch_add(1, std::memory_order_relaxed);
    if ((failure == -EPIPE || failure == -ESTRPIPE || failure == -EINTR) && snd_pcm_recover(pcm.get(), failure, 1) == 0)
        return true;
    error(snd_strerror(failure));
    return false;
}

// Fills the buffer once through the data callback and writes all of it, waiting for room as needed.
bool OutputStream::State::write_period(std::stop_token stop)
{
    data(OutputBuffer{config.format, buffer});
    const std::byte* next = buffer.data();
    snd_pcm_uframes_t left = period;
    while (left > 0 && !stop.stop_requested()) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm.get(), next, left);
        if (written >= 0) {
            left -= written;
            next += snd_pcm_frames_to_bytes(pcm.get(), written);
            continue;
        }
        if (!recover(static_cast<int>(written))) return false;
        if (written == -EAGAIN) snd_pcm_wait(pcm.get(), wait_timeout_ms);
    }
    return true;
}

void OutputStream::State::run(std::stop_token stop)
{
    {
        std::unique_lock lock(mutex);
        if (!play_requested.wait(lock, stop, [this] { return playing; })) return;
    }
    while (!stop.stop_requested()) {
        snd_pcm_sframes_t available = snd_pcm_avail_update(pcm.get());
        if (available < 0) {
            if (!recover(static_cast<int>(available))) return;
            continue;
        }
        if (static_cast<snd_pcm_uframes_t>(available) < period) {
            int waited = snd_pcm_wait(pcm.get(), wait_timeout_ms);
            if (waited < 0 && !recover(waited)) return;
            continue;
        }
        if (!write_period(stop)) return;
    }
}

namespace {

Result<void> set_buffer(snd_pcm_t* pcm, snd_pcm_hw_params_t* params, const OutputStreamConfig& config)
{
    if (config.buffer_frames) {
        if (int error = snd_pcm_hw_params_set_period_size(pcm, params, *config.buffer_frames, 0); error < 0)
            return fail(alsa_text("the sound device refuses a buffer of " + std::to_string(*config.buffer_frames) +
                                      " frames",
                                  error));
    } else {
        snd_pcm_uframes_t frames = std::max(config.rate / default_callbacks_per_second, 1u);
        int dir = 0;
        if (int error = snd_pcm_hw_params_set_period_size_near(pcm, params, &frames, &dir); error < 0)
            return fail(alsa_text("the sound device takes no buffer size", error));
    }
    unsigned periods = periods_in_device;
    int dir = 0;
    if (int error = snd_pcm_hw_params_set_periods_near(pcm, params, &periods, &dir); error < 0)
        return fail(alsa_text("the sound device takes no buffer size", error));
    return {};
}

Result<void> set_hardware(snd_pcm_t* pcm, const OutputStreamConfig& config)
{
    HwParams params = TRY(full_space(pcm));
    snd_pcm_format_t format = to_alsa(config.format);
    if (format == SND_PCM_FORMAT_UNKNOWN || snd_pcm_hw_params_set_format(pcm, params.get(), format) < 0)
        return fail("the sound device does not take " + std::string(sample_format_name(config.format)) + " samples");
    if (int error = snd_pcm_hw_params_set_channels(pcm, params.get(), config.channels); error < 0)
        return fail(alsa_text("the sound device does not take " + std::to_string(config.channels) + " channels", error));
    if (int error = snd_pcm_hw_params_set_rate(pcm, params.get(), config.rate, 0); error < 0)
        return fail(alsa_text("the sound device does not take " + std::to_string(config.rate) + " Hz", error));
    TRY(set_buffer(pcm, params.get(), config));
    if (int error = snd_pcm_hw_params(pcm, params.get()); error < 0)
        return fail(alsa_text("cannot set up the sound device", error));
    return {};
}

// Playback starts once the device holds all the whole periods that fit, and a callback is due whenever a
// period's room is free.
Result<void> set_software(snd_pcm_t* pcm, snd_pcm_uframes_t period)
{
    snd_pcm_uframes_t buffer_size = 0;
    snd_pcm_uframes_t period_size = 0;
    if (int error = snd_pcm_get_params(pcm, &buffer_size, &period_size); error < 0)
        return fail(alsa_text("cannot read the sound device's buffer", error));
    snd_pcm_sw_params_t* raw = nullptr;
    if (snd_pcm_sw_params_malloc(&raw) < 0) std::abort();
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> params(raw);
    int error = snd_pcm_sw_params_current(pcm, raw);
    if (error >= 0) error = snd_pcm_sw_params_set_start_threshold(pcm, raw, buffer_size / period * period);
    if (error >= 0) error = snd_pcm_sw_params_set_avail_min(pcm, raw, period);
    if (error >= 0) error = snd_pcm_sw_params(pcm, raw);
    if (error < 0) return fail(alsa_text("cannot set up the sound device", error));
    return {};
}

}  // namespace

Result<OutputStream> OutputDevice::build_output_stream(const OutputStreamConfig& config, DataCallback data,
                                                       ErrorCallback error) const
{
    auto state = std::make_unique<OutputStream::State>();
    state->pcm = TRY(open_pcm(m_pcm_name));
    state->config = config;
    TRY(set_hardware(state->pcm.get(), config));
    snd_pcm_uframes_t buffer_size = 0;
    if (int failure = snd_pcm_get_params(state->pcm.get(), &buffer_size, &state->period); failure < 0)
        return fail(alsa_text("cannot read the sound device's buffer", failure));
    TRY(set_software(state->pcm.get(), state->period));
    state->buffer.resize(snd_pcm_frames_to_bytes(state->pcm.get(), state->period));
    state->data = std::move(data);
    state->error = std::move(error);
    try {
        state->thread = std::jthread([raw = state.get()](std::stop_token stop) { raw->run(stop); });
    } catch (const std::system_error& failure) {
        abort_without_thread(failure);
    }
    return OutputStream(std::move(state));
}

OutputStream::OutputStream(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OutputStream::OutputStream(OutputStream&&) noexcept = default;
OutputStream& OutputStream::operator=(OutputStream&& other) noexcept
{
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

OutputStream::~OutputStream()
{
    close();
}

Result<void> OutputStream::play()
{
    if (!m_state) return fail("the sound output is closed");
    {
        std::lock_guard lock(m_state->mutex);
        m_state->playing = true;
    }
    m_state->play_requested.notify_all();
    return {};
}

void OutputStream::close()
{
    if (!m_state) return;
    // Stop first, then join: the thread sees the request at its next wait (at most 100 ms), and only then
    // is the device dropped and closed.
    m_state->thread.request_stop();
    if (m_state->thread.joinable()) m_state->thread.join();
    snd_pcm_drop(m_state->pcm.get());
    m_state.reset();
}

std::uint64_t OutputStream::underruns() const
{
    return m_state ? m_state->underruns.load(std::memory_order_relaxed) : 0;
}

std::uint32_t OutputStream::period_frames() const
{
    return m_state ? static_cast<std::uint32_t>(m_state->period) : 0;
}
}  // namespace audio
