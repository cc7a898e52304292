#pragma once
// The sound output facility: a small layer over ALSA (libasound) with only what playback needs. One host,
// its default output device (ALSA's "default" PCM), the device's supported configurations, and output
// streams whose callbacks run on an output thread of the stream's own.
//
// Threads: a host and a device may be used from any thread. An OutputStream starts its output thread
// when it is built; the thread waits until play(), then blocks in ALSA (poll on the device, at most
// 100 ms at a time) and calls the data callback once per device period, always with the same buffer.
// It recovers from underruns the standard ALSA way (snd_pcm_recover) and counts them; any other device
// error goes to the error callback and ends the output. close() (or the destructor) stops and joins the
// thread and then closes the device.

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64 };

// The short name: i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64.
std::string_view sample_format_name(SampleFormat format);

// Frames per data callback, as the device allows them.
struct BufferSizeRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
};

// One supported output configuration range of a device.
struct SupportedOutputRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    std::optional<BufferSizeRange> buffer_size;  // none: unknown
    SampleFormat format = SampleFormat::F32;
};

// The device's default output configuration: like a range, with one rate.
struct DefaultOutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::optional<BufferSizeRange> buffer_size;  // none: unknown
    SampleFormat format = SampleFormat::F32;
};

// What a stream is built with. The buffer size is the number of frames that each data callback fills;
// none leaves it to the device.
struct OutputStreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::optional<std::uint32_t> buffer_frames;
    SampleFormat format = SampleFormat::F32;
};

// The buffer a data callback fills: interleaved samples in the stream's format. Its length need not be a
// whole number of frames.
struct OutputBuffer {
    SampleFormat format = SampleFormat::F32;
    std::span<std::byte> bytes;

    // The samples as `Sample`, which must match `format` in size.
    template <class Sample>
    std::span<Sample> samples() const
    {
        return {reinterpret_cast<Sample*>(bytes.data()), bytes.size() / sizeof(Sample)};
    }
};

// Called on the output thread. The data callback must fill the whole buffer; the error callback gets
// the text of a device error.
using DataCallback = std::function<void(OutputBuffer)>;
using ErrorCallback = std::function<void(const std::string&)>;

class OutputStream;

class OutputDevice {
public:
    explicit OutputDevice(std::string pcm_name) : m_pcm_name(std::move(pcm_name)) {}

    const std::string& name() const { return m_pcm_name; }

    // One range per sample format and channel count that the device accepts, formats in the order of
    // SampleFormat, channel counts rising (at most 32). Opens the device for a moment; fails when it
    // cannot be opened.
    Result<std::vector<SupportedOutputRange>> supported_output_ranges() const;

    // The device's own choice: the first format of f32, i32, i16, u16, i24, u24, i8, u8, u32, f64 that
    // it takes, 2 channels or the nearest count, 48,000 Hz or the nearest rate.
    Result<DefaultOutputConfig> default_output_config() const;

    // Opens the device with exactly this configuration and starts a paused output thread.
    Result<OutputStream> build_output_stream(const OutputStreamConfig& config, DataCallback data,
                                             ErrorCallback error) const;

private:
    std::string m_pcm_name;
};

class OutputHost {
public:
    // ALSA's "default" PCM, which the user's configuration routes. Never absent on ALSA; the optional
    // leaves room for a host without one.
    std::optional<OutputDevice> default_output_device() const;
};

OutputHost default_host();

class OutputStream {
public:
    struct State;

    explicit OutputStream(std::unique_ptr<State> state);
    OutputStream(OutputStream&&) noexcept;
    OutputStream& operator=(OutputStream&&) noexcept;
    ~OutputStream();

    // Lets the output thread run the callbacks and feed the device.
    Result<void> play();

    // Stops and joins the output thread, then closes the device. Safe to call twice.
    void close();

    // Underruns recovered so far (the device ran out of samples). Any thread.
    std::uint64_t underruns() const;

    // Frames per data callback, as the device set it up.
    std::uint32_t period_frames() const;

private:
    std::unique_ptr<State> m_state;
};

}  // namespace audio
