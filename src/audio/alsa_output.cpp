/*
 * Reports what ALSA's playback device accepts by opening the PCM briefly and narrowing its full
 * interleaved configuration space. supported_output_ranges walks every SampleFormat. For each
 * format the device takes, list_format walks the channel counts, and range_for reads the rate and
 * period bounds of each pair. default_output_config narrows one space in place instead: the first
 * accepted format in preference order, then the count nearest 2, then the rate nearest 48,000 Hz.
 */
#include "audio/alsa_output.hpp"

#include "audio/alsa_pcm.hpp"

#include <algorithm>
#include <array>

namespace audio {

using namespace alsa;

namespace {

// Kept in SampleFormat order, so listings come out in that order; I64 and U64 have no ALSA format
// and are dropped in list_format.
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

// Reads the period size bounds (frames per data callback); if either query fails the result is
// none, meaning an unknown buffer size. Values above UINT32_MAX are clamped, not wrapped, so a
// huge claimed maximum reads as 4294967295.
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
    // Narrows a copy, so fixing this channel count leaves the per-format space whole for the next
    // count in list_format's loop.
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
    // A device claiming 1 to 10000 channels gets only counts 1 through 32 tried, so at most 32
    // ranges per format.
    max_channels = std::min(max_channels, max_listed_channels);
    // A minimum of 0 starts the loop at 1, so no zero-channel range is listed; a count refused
    // inside the bounds is just skipped.
    for (unsigned channels = std::max(min_channels, 1u); channels <= max_channels; ++channels)
        if (auto range = range_for(pcm, params.get(), format, channels)) ranges.push_back(*range);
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
    // Builds a device from ALSA's default PCM name without opening it; open errors surface later
    // from the device's own calls.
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
    // find_if follows default_format_order, so a device taking both I16 and F32 gets F32;
    // test_format returns 0 when the format is allowed, without narrowing params.
    auto format = std::find_if(default_format_order.begin(), default_format_order.end(), [&](SampleFormat candidate) {
        return snd_pcm_hw_params_test_format(pcm.get(), params.get(), to_alsa(candidate)) == 0;
    });
    if (format == default_format_order.end()) return fail("the sound device takes no sample format that we know");
    snd_pcm_hw_params_set_format(pcm.get(), params.get(), to_alsa(*format));
    // set_channels_near rewrites channels to the nearest accepted count, e.g. a mono-only device
    // turns 2 into 1, and the rewritten value is returned.
    unsigned channels = 2;
    if (int error = snd_pcm_hw_params_set_channels_near(pcm.get(), params.get(), &channels); error < 0)
        return fail(alsa_text("the sound device takes no channel count", error));
    unsigned rate = 48000;
    int dir = 0;
    if (int error = snd_pcm_hw_params_set_rate_near(pcm.get(), params.get(), &rate, &dir); error < 0)
        return fail(alsa_text("the sound device takes no sample rate", error));
    // The period bounds are read after format, channels and rate are fixed, so they belong to this
    // configuration.
    return DefaultOutputConfig{static_cast<std::uint16_t>(channels), rate, period_range(params.get()), *format};
}

}  // namespace audio
