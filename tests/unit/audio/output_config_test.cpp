/*
 * Checks choose_output_config against a table: each row gives the listed ranges or a failed
 * listing, the result that the default-config lambda returns, and the choice expected. A float
 * range at 2 or 6 channels whose rates include 48 kHz is taken at 48 kHz; mono or a range missing
 * 48 kHz falls back to the default as it stands. The buffer is 256 frames when the range holds
 * 256, else left unset. The lambda counts its calls, which shows the default is asked only when no
 * range matches.
 */
#include "audio/output_config.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using audio::BufferSizeRange;
using audio::DefaultOutputConfig;
using audio::OutputStreamConfig;
using audio::SampleFormat;
using audio::SupportedOutputRange;

// Holds 256, so every row using it expects 256-frame buffers.
constexpr BufferSizeRange small_buffers{64, 4096};

TEST(ChooseOutputConfig, TakesTheFirstStereoFloatRangeWith48kHzElseTheDefault)
{
    struct Row {
        const char* name;
        Result<std::vector<SupportedOutputRange>> ranges;
        Result<DefaultOutputConfig> fallback;
        Result<OutputStreamConfig> chosen;
    };
    // The fallback is I16 at 44.1 kHz, unlike any matching range, so a row's expected result shows
    // which path produced it.
    const DefaultOutputConfig s16_44k{2, 44100, small_buffers, SampleFormat::I16};
    // The rate rows miss 48 kHz by one frame per second on either side (48001 and 47999), which
    // pins the bounds as inclusive of 48000 only when the range spans it.
    const Row rows[] = {
        {"first matching range, at 48 kHz",
         std::vector<SupportedOutputRange>{{2, 8000, 192000, small_buffers, SampleFormat::I16},
                                           {2, 8000, 192000, small_buffers, SampleFormat::F32},
                                           {4, 8000, 192000, small_buffers, SampleFormat::F32}},
         s16_44k, OutputStreamConfig{2, 48000, 256, SampleFormat::F32}},
        {"6 channels", std::vector<SupportedOutputRange>{{6, 48000, 48000, small_buffers, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{6, 48000, 256, SampleFormat::F32}},
        {"mono float is no match",
         std::vector<SupportedOutputRange>{{1, 8000, 192000, small_buffers, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 44100, 256, SampleFormat::I16}},
        {"rates above 48 kHz are no match",
         std::vector<SupportedOutputRange>{{2, 48001, 96000, small_buffers, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 44100, 256, SampleFormat::I16}},
        {"rates below 48 kHz are no match",
         std::vector<SupportedOutputRange>{{2, 8000, 47999, small_buffers, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 44100, 256, SampleFormat::I16}},
        {"a failed listing counts as no match", fail("listing failed"), s16_44k,
         OutputStreamConfig{2, 44100, 256, SampleFormat::I16}},
        {"the default keeps an unplayable format", std::vector<SupportedOutputRange>{},
         DefaultOutputConfig{1, 8000, small_buffers, SampleFormat::U8}, OutputStreamConfig{1, 8000, 256, SampleFormat::U8}},
        {"no match and no default", fail("listing failed"), fail("no default"), fail("no default")},
        {"256 at the buffer range's minimum",
         std::vector<SupportedOutputRange>{{2, 48000, 48000, BufferSizeRange{256, 256}, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 48000, 256, SampleFormat::F32}},
        {"buffers only above 256 leave the device's default",
         std::vector<SupportedOutputRange>{{2, 48000, 48000, BufferSizeRange{257, 8192}, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 48000, std::nullopt, SampleFormat::F32}},
        {"buffers only below 256 leave the device's default",
         std::vector<SupportedOutputRange>{{2, 48000, 48000, BufferSizeRange{16, 255}, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 48000, std::nullopt, SampleFormat::F32}},
        {"unknown buffer range leaves the device's default",
         std::vector<SupportedOutputRange>{{2, 48000, 48000, std::nullopt, SampleFormat::F32}}, s16_44k,
         OutputStreamConfig{2, 48000, std::nullopt, SampleFormat::F32}},
        {"the default's unknown buffer range", fail("listing failed"),
         DefaultOutputConfig{2, 44100, std::nullopt, SampleFormat::I16},
         OutputStreamConfig{2, 44100, std::nullopt, SampleFormat::I16}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int default_asked = 0;
        auto chosen = audio::choose_output_config(row.ranges, [&] {
            ++default_asked;
            return row.fallback;
        });
        // When neither path gives a config, the error must be the default's ("no default"), not
        // the listing's.
        ASSERT_EQ(chosen.has_value(), row.chosen.has_value());
        if (!chosen) {
            EXPECT_EQ(chosen.error().text, row.chosen.error().text);
            continue;
        }
        EXPECT_EQ(chosen->channels, row.chosen->channels);
        EXPECT_EQ(chosen->rate, row.chosen->rate);
        EXPECT_EQ(chosen->buffer_frames, row.chosen->buffer_frames);
        EXPECT_EQ(chosen->format, row.chosen->format);
        // In this table only choices taken from a range are F32 at 48 kHz. Such rows must never
        // ask for the default, and all others must ask exactly once; for example "6 channels"
        // gives 0 asks and "mono float is no match" gives 1.
        const bool matched = row.chosen->format == SampleFormat::F32 && row.chosen->rate == 48000;
        EXPECT_EQ(default_asked, matched ? 0 : 1);
    }
}

}  // namespace
