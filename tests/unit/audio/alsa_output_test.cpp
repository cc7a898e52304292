// The ALSA layer against a real ALSA configuration: the paced test card behind ALSA's file plug-in.

#include "audio/alsa_output.hpp"
#include "unit/audio/sound_analysis.hpp"
#include "unit/audio/sound_card.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using audio::SampleFormat;
using audio_test::CardSpec;
using audio_test::FileSoundCard;

// Called only after a FileSoundCard is made, so the device is looked up while that card exists;
// each call asks the default host afresh.
audio::OutputDevice default_device()
{
    auto device = audio::default_host().default_output_device();
    EXPECT_TRUE(device.has_value());
    return *device;
}

// Each of the twelve formats against its short name; the refusal texts checked further down
// ("i16", "i64") are built from these names.
TEST(SampleFormat, ShortNames)
{
    const std::pair<SampleFormat, std::string_view> rows[] = {
        {SampleFormat::I8, "i8"},   {SampleFormat::I16, "i16"}, {SampleFormat::I24, "i24"}, {SampleFormat::I32, "i32"},
        {SampleFormat::I64, "i64"}, {SampleFormat::U8, "u8"},   {SampleFormat::U16, "u16"}, {SampleFormat::U24, "u24"},
        {SampleFormat::U32, "u32"}, {SampleFormat::U64, "u64"}, {SampleFormat::F32, "f32"}, {SampleFormat::F64, "f64"},
    };
    for (const auto& [format, name] : rows) EXPECT_EQ(audio::sample_format_name(format), name);
}

struct CardRow {
    const char* name;
    CardSpec card;
    SampleFormat format;
};

// Each row gives the card an ALSA format name, a channel count and a rate, and names the
// SampleFormat the device must report for it. For example, the packed three-byte "S24_3LE" must
// come back as I24.
const CardRow card_rows[] = {
    {"float stereo at 44.1 kHz", {"FLOAT_LE", 2, 44100}, SampleFormat::F32},
    {"16-bit 6 channels at 48 kHz", {"S16_LE", 6, 48000}, SampleFormat::I16},
    {"unsigned 8-bit mono", {"U8", 1, 22050}, SampleFormat::U8},
    {"packed 24-bit", {"S24_3LE", 2, 96000}, SampleFormat::I24},
};

// The card takes exactly one configuration, so the listing has one range whose minimum and maximum
// rate are both the card's rate. The buffer check only needs 256 frames to lie inside the range,
// since that is the size the stream tests ask for.
TEST(OutputDevice, ListsExactlyTheConfigurationTheCardTakes)
{
    for (const auto& row : card_rows) {
        SCOPED_TRACE(row.name);
        FileSoundCard card(row.card);
        auto ranges = default_device().supported_output_ranges();
        ASSERT_TRUE(ranges) << ranges.error().text;
        ASSERT_EQ(ranges->size(), 1u);
        const auto& range = ranges->front();
        EXPECT_EQ(range.format, row.format);
        EXPECT_EQ(range.channels, row.card.channels);
        EXPECT_EQ(range.min_rate, static_cast<std::uint32_t>(row.card.rate));
        EXPECT_EQ(range.max_rate, static_cast<std::uint32_t>(row.card.rate));
        ASSERT_TRUE(range.buffer_size.has_value());
        EXPECT_LE(range.buffer_size->min, 256u);
        EXPECT_GE(range.buffer_size->max, 256u);
    }
}

TEST(OutputDevice, DefaultConfigurationIsWhatTheCardTakes)
{
    for (const auto& row : card_rows) {
        SCOPED_TRACE(row.name);
        FileSoundCard card(row.card);
        auto config = default_device().default_output_config();
        ASSERT_TRUE(config) << config.error().text;
        EXPECT_EQ(config->format, row.format);
        EXPECT_EQ(config->channels, row.card.channels);
        EXPECT_EQ(config->rate, static_cast<std::uint32_t>(row.card.rate));
    }
}

// A card is still set up, so the ALSA configuration is in place; only the named device is missing.
// The error text must name that device, and the default configuration must fail on it as well.
TEST(OutputDevice, MissingDeviceFailsWithItsName)
{
    FileSoundCard card;
    audio::OutputDevice device("velacast_no_such_device");
    auto ranges = device.supported_output_ranges();
    ASSERT_FALSE(ranges);
    EXPECT_TRUE(ranges.error().text.starts_with("cannot open the sound device velacast_no_such_device: "))
        << ranges.error().text;
    EXPECT_FALSE(device.default_output_config());
}

// Each row asks for 256-frame buffers and differs from the card's float stereo 44.1 kHz in one
// field. The texts are only prefixes: the channel and rate messages end in ": ", and whatever the
// device adds after that may vary.
TEST(OutputDevice, RefusesAConfigurationTheCardLacks)
{
    FileSoundCard card({"FLOAT_LE", 2, 44100});
    struct Row {
        const char* name;
        audio::OutputStreamConfig config;
        const char* text;
    };
    const Row rows[] = {
        {"format", {2, 44100, 256, SampleFormat::I16}, "the sound device does not take i16 samples"},
        {"64-bit integers", {2, 44100, 256, SampleFormat::I64}, "the sound device does not take i64 samples"},
        {"channels", {1, 44100, 256, SampleFormat::F32}, "the sound device does not take 1 channels: "},
        {"rate", {2, 48000, 256, SampleFormat::F32}, "the sound device does not take 48000 Hz: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both callbacks do nothing, because the build itself must refuse the configuration before
        // any callback could run.
        auto stream = default_device().build_output_stream(row.config, [](audio::OutputBuffer) {}, [](const std::string&) {});
        ASSERT_FALSE(stream);
        EXPECT_TRUE(stream.error().text.starts_with(row.text)) << stream.error().text;
    }
}

// A data callback that writes a running frame number into both channels and remembers what it wrote.
struct CountingSource {
    // Guards written, which the audio thread appends to and the test reads after close.
    std::mutex mutex;
    std::vector<float> written;
    std::atomic<int> calls{0};
    // Index of the call that sleeps 300 ms before it writes, or -1 for none. One 256-frame period
    // at 48 kHz lasts about 5.3 ms, so the stall runs the card dry.
    std::atomic<int> stall_at_call{-1};

    void fill(audio::OutputBuffer buffer)
    {
        auto samples = buffer.samples<float>();
        // The call is counted before any stall, so the test already sees the stalled call as made.
        int call = calls.fetch_add(1);
        if (call == stall_at_call) std::this_thread::sleep_for(300ms);
        std::lock_guard lock(mutex);
        for (std::size_t index = 0; index < samples.size(); ++index)
            samples[index] = static_cast<float>(written.size() / 2 + index / 2) + (index % 2 ? 0.5f : 0.0f);
        written.insert(written.end(), samples.begin(), samples.end());
    }
};

TEST(OutputStream, PlaysEveryCallbackBufferInOrderAtTheCardsPace)
{
    FileSoundCard card({"FLOAT_LE", 2, 48000});
    CountingSource source;
    std::vector<std::string> errors;
    auto stream = default_device().build_output_stream(
        {2, 48000, 256, SampleFormat::F32}, [&](audio::OutputBuffer buffer) { source.fill(buffer); },
        [&](const std::string& text) { errors.push_back(text); });
    ASSERT_TRUE(stream) << stream.error().text;
    EXPECT_EQ(stream->period_frames(), 256u);
    // The 200 ms wait shows that building the stream alone starts no callbacks.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(source.calls, 0) << "no callback before play";

    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->play());
    std::this_thread::sleep_for(1s);
    stream->close();
    auto elapsed = std::chrono::steady_clock::now() - started;
    // The call count is read right after close; 100 ms later it must be the same, so close stops
    // the callback thread.
    int calls_at_close = source.calls;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(source.calls, calls_at_close) << "no callback after close";

    std::vector<float> played = audio_test::f32_samples(card.played());
    std::lock_guard lock(source.mutex);
    // 2 * 48000 / 2 samples is 24000 stereo frames, half a second.
    ASSERT_GE(played.size(), 2u * 48000 / 2) << "at least half a second in one second";
    // What was played must be a prefix of what was handed over. Frames still buffered at close may
    // never reach the card, so played can be shorter but never different.
    ASSERT_LE(played.size(), source.written.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), source.written.begin()));
    // Paced: what was handed over beyond the device's buffer took its real time to play.
    double handed_seconds = static_cast<double>(source.written.size() / 2) / 48000;
    // Four periods of 256 frames, about 21 ms, are taken as the device's buffer, plus 50 ms of
    // slack. An unpaced stream would hand over far more audio than the elapsed time.
    EXPECT_LE(handed_seconds - 4 * 256.0 / 48000, std::chrono::duration<double>(elapsed).count() + 0.05);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(stream->underruns(), 0u);
}

TEST(OutputStream, RecoversFromAnUnderrunAndGoesOn)
{
    FileSoundCard card({"FLOAT_LE", 2, 48000});
    CountingSource source;
    // Call 20 stalls for 300 ms; the loop then waits up to 20 s for 200 calls, about 1.07 s of
    // audio at 256 frames per call.
    source.stall_at_call = 20;
    std::vector<std::string> errors;
    auto stream = default_device().build_output_stream(
        {2, 48000, 256, SampleFormat::F32}, [&](audio::OutputBuffer buffer) { source.fill(buffer); },
        [&](const std::string& text) { errors.push_back(text); });
    ASSERT_TRUE(stream) << stream.error().text;
    ASSERT_TRUE(stream->play());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (source.calls < 200 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(stream->underruns(), 1u);
    EXPECT_GE(source.calls, 200) << "the output goes on after the underrun";
    stream->close();
    // The underrun must be counted and recovered from without reaching the error callback.
    EXPECT_TRUE(errors.empty());
}

}  // namespace
