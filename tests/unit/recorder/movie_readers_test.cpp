// Movies written from the H.264 test streams, read back by real third-party readers: ffprobe, ffmpeg's
// decoder and GStreamer's discoverer.

#include "e2e/h264_fixture.hpp"
#include "movie_check.hpp"
#include "recorder/movie_file.hpp"
#include "recorder/movie_samples.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace recorder {
namespace {

constexpr std::uint64_t start = 5'000'000;
constexpr std::uint64_t frame_us = 33'333;

// 48 kHz stereo s16le, a 440 Hz tone, `frames` long from frame `first`.
std::vector<std::uint8_t> tone(std::uint64_t first, std::size_t frames)
{
    std::vector<std::uint8_t> pcm;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(first + i) / 48000));
        for (int channel = 0; channel < 2; ++channel) {
            pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return pcm;
}

// Writes the fixture's frames at 30 frames/s from `start` and, with sound, 10 ms PCM packets between them
// in arrival order, then finalizes.
std::filesystem::path write_movie(const std::filesystem::path& path, const e2e::H264Fixture& fixture, WithSound sound)
{
    auto created = create_movie_file(path, fixture.config, fixture.width, fixture.height, start, sound);
    EXPECT_TRUE(created) << created.error().text;
    std::optional<MovieFile> file = std::move(*created);
    std::uint64_t sound_frames = 0;
    for (std::size_t i = 0; i < fixture.units.size(); ++i) {
        const std::uint64_t pts = start + i * frame_us;
        EXPECT_TRUE(write_video_sample(*file, fixture.units[i].bytes, pts, fixture.units[i].key));
        while (sound == WithSound::Yes && start + sound_frames * 1'000'000 / 48'000 < pts + frame_us) {
            EXPECT_TRUE(write_sound_samples(*file, start + sound_frames * 1'000'000 / 48'000, tone(sound_frames, 480)));
            sound_frames += 480;
        }
    }
    std::vector<std::filesystem::path> finished;
    EXPECT_TRUE(finalize_movie_file(file, finished));
    return path;
}

class MovieReaders : public recorder_test::TempFolderTest {
protected:
    static nlohmann::json probe(const std::filesystem::path& path)
    {
        auto info = movie_check::probe(path);
        EXPECT_TRUE(info.is_object()) << "ffprobe could not read " << path;
        return info;
    }

    static void expect_decodes_cleanly(const std::filesystem::path& path)
    {
        EXPECT_EQ(movie_check::decode_complaints(path), "");
        const auto discovered = movie_check::discover(path);
        EXPECT_NE(discovered.find("H.264"), std::string::npos) << discovered;
    }

};

TEST_F(MovieReaders, VideoOnlyMovieHasOneH264TrackOfTheStream)
{
    const auto fixture = e2e::load_h264_fixture("video_320x240.h264");
    const auto path = write_movie(folder / "video.mov", fixture, WithSound::No);
    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
    const auto& video = info["streams"][0];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["nb_read_frames"], std::to_string(fixture.units.size()));
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    expect_decodes_cleanly(path);
}

TEST_F(MovieReaders, MovieWithSoundHasA48kHzStereoTrack)
{
    const auto fixture = e2e::load_h264_fixture("video_640x360.h264");
    const auto path = write_movie(folder / "with sound.mov", fixture, WithSound::Yes);
    const auto info = probe(path);
    ASSERT_EQ(info["streams"].size(), 2u) << info.dump();
    const auto& video = info["streams"][0];
    const auto& sound = info["streams"][1];
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(sound["codec_name"], "pcm_s16le");
    EXPECT_EQ(sound["sample_rate"], "48000");
    EXPECT_EQ(sound["channels"], 2);
    EXPECT_NEAR(std::stod(sound["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), fixture.units.size() / 30.0, 0.05);
    expect_decodes_cleanly(path);
    EXPECT_NE(movie_check::discover(path).find("Sample rate: 48000"), std::string::npos);
}

}  // namespace
}  // namespace recorder
