#include "audio/alsa_output.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace audio {

namespace {

constexpr std::array all_formats{SampleFormat::I8,  SampleFormat::I16, SampleFormat::I24, SampleFormat::I32,
                                 SampleFormat::I64, SampleFormat::U8,  SampleFormat::U16, SampleFormat::U24,
                                 SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64};

// The order in which the default configuration takes a format: those we play first.
constexpr std::array default_format_order{SampleFormat::F32, SampleFormat::I32, SampleFormat::I16,
                                          SampleFormat::U16, SampleFormat::I24, SampleFormat::U24,
                                          SampleFormat::I8,  SampleFormat::U8,  SampleFormat::U32,
                                          SampleFormat::F64};

// Ranges are listed for at most this many channels: ALSA's null and plug devices claim thousands.
constexpr unsigned max_listed_channels = 32;

// Without a fixed buffer size: about 10 ms per callback, four callbacks' worth in the device.
constexpr unsigned default_callbacks_per_second = 100;
constexpr unsigned periods_in_device = 4;

// How long the output thread blocks in ALSA before it looks at its stop request again.
constexpr int wait_timeout_ms = 100;

// 24-bit samples are the packed 3-byte ones; ALSA has no 64-bit integer samples.
snd_pcm_format_t to_alsa(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::I24: return SND_PCM_FORMAT_S24_3LE;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::U24: return SND_PCM_FORMAT_U24_3LE;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::I64:
    case SampleFormat::U64: break;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

std::string alsa_text(std::string_view what, int error)
{
    return std::string(what) + ": " + snd_strerror(error);
}

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

Result<Pcm> open_pcm(const std::string& name)
{
    // Non-blocking, so a busy device answers at once instead of holding the caller.
    snd_pcm_t* pcm = nullptr;
    if (int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); error < 0)
        return fail(alsa_text("cannot open the sound device " + name, error));
    return Pcm(pcm);
}

HwParams new_hw_params()
{
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0) std::abort();
    return HwParams(params);
}

HwParams copy_of(const snd_pcm_hw_params_t* source)
{
    HwParams copy = new_hw_params();
    snd_pcm_hw_params_copy(copy.get(), source);
    return copy;
}

// Everything the device offers for interleaved writes.
Result<HwParams> full_space(snd_pcm_t* pcm)
{
    HwParams params = new_hw_params();
    if (int error = snd_pcm_hw_params_any(pcm, params.get()); error < 0)
        return fail(alsa_text("cannot read the sound device's configurations", error));
    if (int error = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED); error < 0)
        return fail(alsa_text("the sound device takes no interleaved samples", error));
    return params;
}

std::optional<BufferSizeRange> period_range(const snd_pcm_hw_params_t* params)
{
    snd_pcm_uframes_t min = 0;
    snd_pcm_uframes_t max = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_period_size_min(params, &min, &dir) < 0) return std::nullopt;
    if (snd_pcm_hw_params_get_period_size_max(params, &max, &dir) < 0) return std::nullopt;
    auto to_u32 = [](snd_pcm_uframes_t frames) {
        return static_cast<std::uint32_t>(std::min<snd_pcm_uframes_t>(frames, UINT32_MAX));
    };
    return BufferSizeRange{to_u32(min), to_u32(max)};
}

// The range of one format and channel count, or none when the device refuses that count.
std::optional<SupportedOutputRange> range_for(snd_pcm_t* pcm, const snd_pcm_hw_params_t* with_format,
                                              SampleFormat format, unsigned channels)
{
    HwParams params = copy_of(with_format);
    if (snd_pcm_hw_params_set_channels(pcm, params.get(), channels) < 0) return std::nullopt;
    unsigned min_rate = 0;
    unsigned max_rate = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate_min(params.get(), &min_rate, &dir) < 0) return std::nullopt;
    if (snd_pcm_hw_params_get_rate_max(params.get(), &max_rate, &dir) < 0) return std::nullopt;
    return SupportedOutputRange{static_cast<std::uint16_t>(channels), min_rate, max_rate, period_range(params.get()),
                                format};
}

void list_format(snd_pcm_t* pcm, const snd_pcm_hw_params_t* space, SampleFormat format,
                 std::vector<SupportedOutputRange>& ranges)
{
    snd_pcm_format_t alsa_format = to_alsa(format);
    if (alsa_format == SND_PCM_FORMAT_UNKNOWN) return;
    HwParams params = copy_of(space);
    if (snd_pcm_hw_params_set_format(pcm, params.get(), alsa_format) < 0) return;
    unsigned min_channels = 0;
    unsigned max_channels = 0;
    if (snd_pcm_hw_params_get_channels_min(params.get(), &min_channels) < 0) return;
    if (snd_pcm_hw_params_get_channels_max(params.get(), &max_channels) < 0) return;
    max_channels = std::min(max_channels, max_listed_channels);
    for (unsigned channels = std::max(min_channels, 1u); channels <= max_channels; ++channels)
        if (auto range = range_for(pcm, params.get(), format, channels)) ranges.push_back(*range);
}

void abort_without_thread(const std::system_error& error)
{
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
}

}  // namespace

std::string_view sample_format_name(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
    }
    return "?";
}

OutputHost default_host()
{
    return {};
}

std::optional<OutputDevice> OutputHost::default_output_device() const
{
    return OutputDevice("default");
}

Result<std::vector<SupportedOutputRange>> OutputDevice::supported_output_ranges() const
{
    Pcm pcm = TRY(open_pcm(m_pcm_name));
    HwParams space = TRY(full_space(pcm.get()));
    std::vector<SupportedOutputRange> ranges;
    for (SampleFormat format : all_formats) list_format(pcm.get(), space.get(), format, ranges);
    return ranges;
}

Result<DefaultOutputConfig> OutputDevice::default_output_config() const
{
    Pcm pcm = TRY(open_pcm(m_pcm_name));
    HwParams params = TRY(full_space(pcm.get()));
    auto format = std::find_if(default_format_order.begin(), default_format_order.end(), [&](SampleFormat candidate) {
        return snd_pcm_hw_params_test_format(pcm.get(), params.get(), to_alsa(candidate)) == 0;
    });
    if (format == default_format_order.end()) return fail("the sound device takes no sample format that we know");
    snd_pcm_hw_params_set_format(pcm.get(), params.get(), to_alsa(*format));
    unsigned channels = 2;
    if (int error = snd_pcm_hw_params_set_channels_near(pcm.get(), params.get(), &channels); error < 0)
        return fail(alsa_text("the sound device takes no channel count", error));
    unsigned rate = 48000;
    int dir = 0;
    if (int error = snd_pcm_hw_params_set_rate_near(pcm.get(), params.get(), &rate, &dir); error < 0)
        return fail(alsa_text("the sound device takes no sample rate", error));
    return DefaultOutputConfig{static_cast<std::uint16_t>(channels), rate, period_range(params.get()), *format};
}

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
